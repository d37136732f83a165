#include "parallel/parallel_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace inundra {
namespace {

TEST(ParallelTasks, EveryTaskRunsOnce) {
    for (int32_t workers : {1, 2, 8}) {
        std::vector<std::atomic<int>> runs(1000);
        run_parallel(1000, workers, [&](int32_t index, int32_t worker) {
            EXPECT_LT(worker, workers);
            ++runs[index];
        });
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    }
}

// Counts the tasks between their start and their end, however they end.
struct counted_while_running {
    std::atomic<int>& running;
    explicit counted_while_running(std::atomic<int>& counter) : running(counter) { ++running; }
    ~counted_while_running() { --running; }
};

// A task that throws on a worker thread used to end the process (std::terminate); now the
// first exception reaches the caller, once every worker has left the section.
TEST(ParallelTasks, TheFirstExceptionReachesTheCallerOnceEveryWorkerHasLeft) {
    struct first_failure {};
    struct later_failure {};
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> running{0};
        std::atomic<bool> first_thrown{false};
        int running_at_catch = -1;
        try {
            run_parallel(4, 2, [&](int32_t index, int32_t) {
                counted_while_running counted(running);
                if (index == 0) {
                    first_thrown = true;
                    throw first_failure{};
                }
                // The other failures come well after the first, from a task still running when
                // the first was thrown.
                while (!first_thrown) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw later_failure{};
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const first_failure&) {
            running_at_catch = running.load();
        } catch (const later_failure&) {
            ADD_FAILURE() << "a later exception replaced the first";
            running_at_catch = running.load();
        }
        EXPECT_EQ(running_at_catch, 0) << "a worker was still in the section";
    }
}

// Once a task has failed, the tasks not yet started are skipped.
TEST(ParallelTasks, TasksAfterAFailureAreSkipped) {
    std::atomic<int> started{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(run_parallel(10000, 2,
                              [&](int32_t index, int32_t) {
                                  ++started;
                                  if (index == 0) {
                                      thrown = true;
                                      throw std::bad_alloc();
                                  }
                                  while (!thrown) std::this_thread::yield();
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              }),
                 std::bad_alloc);
    // The other worker may take a few tasks while the failure is being recorded, not
    // thousands: each of its tasks takes 2 ms after the throw.
    EXPECT_LT(started.load(), 1000);
}

TEST(ParallelTasks, ASectionInsideATaskRunsOnThatTasksThread) {
    // Outer tasks take long enough that the helper thread gets some: a section it starts from
    // there must not wait for the section it is part of (that was a deadlock).
    std::atomic<int> inner_runs{0};
    std::atomic<int> outer_on_helper{0};
    for (int round = 0; round < 20; ++round) {
        run_parallel(8, 2, [&](int32_t, int32_t outer_worker) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            outer_on_helper += outer_worker != 0;
            run_parallel(3, 2, [&](int32_t, int32_t worker) {
                EXPECT_EQ(worker, 0);
                ++inner_runs;
            });
        });
    }
    EXPECT_EQ(inner_runs.load(), 20 * 8 * 3);
    EXPECT_GT(outer_on_helper.load(), 0);
}

TEST(ParallelTasks, SectionsFromSeveralThreadsTakeTurns) {
    std::atomic<int> runs{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                run_parallel(16, 2, [&](int32_t, int32_t) { ++runs; });
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(runs.load(), 4 * 50 * 16);
}

TEST(ParallelTasks, TheSeamFailsTheTaskItNames) {
    test_seams::before_task = [](int32_t index) {
        if (index == 3) throw std::bad_alloc();
    };
    std::vector<std::atomic<int>> ran(8);
    EXPECT_THROW(run_parallel(8, 1, [&](int32_t index, int32_t) { ++ran[index]; }), std::bad_alloc);
    test_seams::before_task = nullptr;
    // One worker takes the tasks in order: those before the failing one ran, it and the rest
    // did not.
    for (int32_t index = 0; index < 8; ++index) EXPECT_EQ(ran[index].load(), index < 3) << index;
}

}  // namespace
}  // namespace inundra

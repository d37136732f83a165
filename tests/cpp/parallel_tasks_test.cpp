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

// A task that throws on a worker thread used to end the process (std::terminate); now the
// first exception reaches the caller once every worker has been joined.
TEST(ParallelTasks, TheFirstExceptionOfAnyTaskReachesTheCallerAfterAllAreJoined) {
    for (int32_t failing : {0, 1, 5, 99}) {
        std::atomic<int> finished{0};
        try {
            run_parallel(100, 4, [&](int32_t index, int32_t) {
                if (index == failing) throw std::bad_alloc();
                if (index > failing) throw std::runtime_error("a later failure");
                std::this_thread::yield();
                ++finished;
            });
            ADD_FAILURE() << failing;
        } catch (const std::bad_alloc&) {
        } catch (const std::runtime_error&) {
            // Another thread may reach a later index first: still one exception, still joined.
        }
        EXPECT_LE(finished.load(), failing);
    }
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
    std::atomic<int> ran{0};
    EXPECT_THROW(run_parallel(8, 2, [&](int32_t, int32_t) { ++ran; }), std::bad_alloc);
    test_seams::before_task = nullptr;
    EXPECT_LT(ran.load(), 8);
}

}  // namespace
}  // namespace inundra

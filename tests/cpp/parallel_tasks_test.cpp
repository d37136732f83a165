#include "parallel/parallel_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"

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

TEST(ParallelTasks, SectionsFromSeveralThreadsEachRunEveryTask) {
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

TEST(ParallelTasks, WorkerCountsFromTheSettings) {
    const struct {
        const char* inundra;  // null: unset
        const char* omp;
        int32_t usable;
        int32_t workers;  // 0: no setting asks for a count
        const char* warning;
    } cases[] = {
        {nullptr, nullptr, 2, 0, nullptr},
        {"3", nullptr, 4, 3, nullptr},
        {nullptr, "2,1", 2, 2, nullptr},
        {"1", "4", 8, 1, nullptr},
        {"many", "2", 2, 2, nullptr},
        {"0", nullptr, 2, 0, nullptr},
        {"-4", nullptr, 2, 0, nullptr},
        {"4x", nullptr, 2, 0, nullptr},
        {"", "", 2, 0, nullptr},
        {"2", nullptr, 2, 2, nullptr},  // one per processor is still taken as it is
        {"64", nullptr, 2, 2,
         "Warning: INUNDRA_NUM_THREADS=64 is more threads than this process can use well: using 2 "
         "(the processors it may use)"},
        // Beyond a long: still a count, only far too large; it used to give 1024 unannounced.
        {"99999999999999999999", nullptr, 2, 2,
         "Warning: INUNDRA_NUM_THREADS=99999999999999999999 is more threads than this process can "
         "use well: using 2 (the processors it may use)"},
        {"x", "100000,2", 3, 3,
         "Warning: OMP_NUM_THREADS=100000,2 is more threads than this process can use well: "
         "using 3 (the processors it may use)"},
        {"5000", nullptr, 2048, 1024,
         "Warning: INUNDRA_NUM_THREADS=5000 is more threads than this process can use well: using "
         "1024 (the most there can be)"},
        {"99999999999999999999999999999999999999999999999", nullptr, 1, 1,
         "Warning: INUNDRA_NUM_THREADS=9999999999999999999999999999999999999999... is more "
         "threads than this process can use well: using 1 (the processors it may use)"},
    };
    for (const auto& c : cases) {
        const worker_setting setting = workers_from_settings(c.inundra, c.omp, c.usable);
        const std::string shown =
            std::string(c.inundra ? c.inundra : "(unset)") + " " + (c.omp ? c.omp : "(unset)");
        EXPECT_EQ(setting.workers, c.workers) << shown;
        EXPECT_EQ(setting.warning, c.warning ? std::optional<std::string>(c.warning) : std::nullopt)
            << shown;
    }
}

// INUNDRA_NUM_THREADS set for as long as it lives, the workers counted and started with it;
// on its way out the setting before, counted afresh.
class thread_setting {
   public:
    explicit thread_setting(const char* threads) {
        if (const char* before = std::getenv(name)) before_ = before;
        set(threads);
        count_cpu_workers_afresh();
        start_cpu_workers();
    }
    ~thread_setting() {
        set(before_ ? before_->c_str() : nullptr);
        count_cpu_workers_afresh();
    }
    thread_setting(const thread_setting&) = delete;
    thread_setting& operator=(const thread_setting&) = delete;

   private:
    static void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name, value ? value : "");
#else
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
#endif
    }
    static constexpr const char* name = "INUNDRA_NUM_THREADS";
    std::optional<std::string> before_;
};

// A snapshot being written (a thread holding a reservation) and the steps going on each run
// their sections at the same time, on shares that add up to all workers; sections from two
// threads used to take turns whenever either had more than one worker.
TEST(ParallelTasks, AWriterHoldingAReservationRunsItsSectionsBesideTheSteps) {
    for (const char* threads : {"2", "4", "8"}) {
        const thread_setting setting(threads);
        const int32_t all = cpu_worker_count();  // 8 is less where fewer than 2 processors are
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::atomic<int> writing{0}, stepping{0};
        std::atomic<bool> side_by_side{false}, writer_had_a_helper{false};
        // Each task waits until it sees one of the other section's running, or the deadline.
        auto task_beside = [&](std::atomic<int>& mine, std::atomic<int>& other, bool writer) {
            return [&, writer](int32_t, int32_t worker) {
                counted_while_running counted(mine);
                writer_had_a_helper = writer_had_a_helper || (writer && worker > 0);
                while (!side_by_side && std::chrono::steady_clock::now() < deadline) {
                    if (other.load() > 0) side_by_side = true;
                    std::this_thread::yield();
                }
                // Long enough that both sections still run when each one's helpers come.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
        };
        std::atomic<int32_t> writer_workers{0};
        std::thread writer([&] {
            const worker_reservation own_cores;
            writer_workers = cpu_worker_count();
            run_parallel(4 * all, writer_workers, task_beside(writing, stepping, true));
        });
        while (writer_workers == 0) std::this_thread::yield();
        const int32_t step_workers = cpu_worker_count();
        run_parallel(4 * all, step_workers, task_beside(stepping, writing, false));
        writer.join();
        EXPECT_TRUE(side_by_side) << all << " workers: the sections took turns";
        // On one processor the writer holds the only worker, and the steps keep one of theirs.
        EXPECT_EQ(writer_workers + step_workers, std::max(all, 2));
        EXPECT_EQ(writer_workers, std::max(1, all / 4));
        if (writer_workers > 1) {
            EXPECT_TRUE(writer_had_a_helper) << all << " workers";
        }
    }
}

// A writer reserves only the workers it can use, and never more than a quarter of all.
TEST(ParallelTasks, AReservationTakesTheWorkersItUsesAtMostAQuarter) {
    const thread_setting setting("8");
    const int32_t all = cpu_worker_count();
    const struct {
        int32_t used, share;
    } cases[] = {
        {1, 1}, {0, 1}, {2, std::min(2, std::max(1, all / 4))}, {100, std::max(1, all / 4)}};
    for (const auto& c : cases) {
        std::atomic<int32_t> share{0}, others{0};
        std::atomic<bool> counted{false};
        std::thread writer([&] {
            const worker_reservation own_cores(c.used);
            share = cpu_worker_count();
            while (!counted) std::this_thread::yield();
        });
        while (share == 0) std::this_thread::yield();
        others = cpu_worker_count();
        counted = true;
        writer.join();
        EXPECT_EQ(share, c.share) << c.used;
        EXPECT_EQ(others, std::max(1, all - c.share)) << c.used;
    }
    EXPECT_EQ(cpu_worker_count(), all);
}

// A reservation made for another thread leaves the share out from the moment it is made, and
// that thread works on the share once it takes it up; the share comes back when it ends.
TEST(ParallelTasks, AReservationForAnotherThreadCountsFromWhenItIsMade) {
    const thread_setting setting("8");
    const int32_t all = cpu_worker_count();
    const int32_t expected_share = std::min(2, std::max(1, all / 4));
    std::optional<worker_reservation> handed;
    handed.emplace(2, worker_reservation::for_another_thread{});
    EXPECT_EQ(cpu_worker_count(), std::max(1, all - expected_share));
    std::atomic<int32_t> before{0}, share{0}, after{0};
    std::thread writer([&] {
        before = cpu_worker_count();
        handed->work_here();
        share = cpu_worker_count();
        handed.reset();
        after = cpu_worker_count();
    });
    writer.join();
    EXPECT_EQ(before, std::max(1, all - expected_share));
    EXPECT_EQ(share, expected_share);
    EXPECT_EQ(after, all);
    EXPECT_EQ(cpu_worker_count(), all);
}

#ifdef __linux__
// The voluntary context switches of every thread of this process but the caller, by thread.
std::map<std::string, long> switches_of_the_other_threads() {
    const std::string self = std::filesystem::read_symlink("/proc/thread-self").filename();
    std::map<std::string, long> switches;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string thread = entry.path().filename();
        if (thread == self) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches[thread] = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

// A run after one with many threads used to wake every one of them at every section, and took
// eight times as long: a section wakes only the threads it takes.
TEST(ParallelTasks, ASectionWakesOnlyTheThreadsItTakes) {
    // Counts beyond the processors are taken down to them.
    const int32_t threads = platform::usable_processor_count();
    if (threads < 4) GTEST_SKIP() << "needs four processors, has " << threads;
    const thread_setting setting(std::to_string(threads).c_str());
    run_parallel(64, threads, [](int32_t, int32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Helpers poll, yielding, for a while after a section before they sleep: count from the
    // moment all of them sleep, or a busy machine shows their last yields as wakes.
    std::map<std::string, long> before = switches_of_the_other_threads();
    for (int settle = 0; settle < 100; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::map<std::string, long> now = switches_of_the_other_threads();
        if (now == before) break;
        before = std::move(now);
    }
    ASSERT_GE(before.size(), static_cast<std::size_t>(threads - 1));
    constexpr int sections = 200;
    for (int round = 0; round < sections; ++round) run_parallel(2, 2, [](int32_t, int32_t) {});
    // One helper serves the sections; on a busy machine another is taken now and then, when the
    // last one has not yet gone back to waiting, and a sanitizer's own thread may wake meanwhile.
    // Waking every thread at every section wakes each of them at most sections.
    int woken_often = 0;
    for (const auto& [thread, count] : switches_of_the_other_threads()) {
        const auto found = before.find(thread);
        woken_often += found != before.end() && count - found->second > sections / 4;
    }
    EXPECT_LE(woken_often, 2);
}
#endif

}  // namespace
}  // namespace inundra

// The one place that starts worker threads: independent tasks spread over the cores, used by
// the CPU steps and by the grid reader and writer.
#pragma once

#include <cstdint>
#include <functional>

namespace inundra {

// Threads that parallel work uses: INUNDRA_NUM_THREADS, else OMP_NUM_THREADS (each a positive
// integer; anything else is ignored), else the processors this process may use (its affinity
// mask and CPU quota), less the workers reserved now. Counted at first use and again by
// count_cpu_workers_afresh().
int32_t cpu_worker_count();
// Counts again, so that a run follows the settings of the moment it starts.
void count_cpu_workers_afresh();

// While one is held, cpu_worker_count() is one less (never below 1): a thread that works beside
// the parallel sections (a snapshot being written while the steps go on) has a core of its own
// instead of holding up a section's last task.
class worker_reservation {
   public:
    worker_reservation();
    ~worker_reservation();
    worker_reservation(const worker_reservation&) = delete;
    worker_reservation& operator=(const worker_reservation&) = delete;
};

// Starts the worker threads now rather than at the first parallel section: a run does it before
// it touches its output, so that what the threads take is taken before. Threads the system
// cannot give mean fewer workers, never an error.
void start_cpu_workers();

// Runs task(index, worker) for every index in [0, task_count) on up to `workers` threads, the
// caller's included, and returns when all are done. `worker` < workers tells a task which
// per-worker scratch it may use. When tasks throw, the tasks not yet started are skipped, every
// thread is joined, and then the first exception is rethrown on the caller's thread.
void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t index, int32_t worker)>& task);

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
// Called before every task when set; lets tests make a task fail as an allocation would.
extern std::function<void(int32_t index)> before_task;
}  // namespace test_seams
#endif

}  // namespace inundra

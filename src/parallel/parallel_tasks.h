// The one place that starts worker threads: independent tasks spread over the cores, used by
// the CPU steps and by the grid reader and writer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace inundra {

// Threads that parallel work uses: INUNDRA_NUM_THREADS, else OMP_NUM_THREADS (each a positive
// integer; anything else is ignored), else the processors this process may use (its affinity
// mask and CPU quota), less the workers reserved now. Counted at first use and again by
// count_cpu_workers_afresh(). On a thread that holds a worker_reservation: its share.
int32_t cpu_worker_count();

// The workers that `work` units share, each at least `least_per_worker` of them, at most
// cpu_worker_count(): a thread beyond costs more to take in than its share saves.
int32_t workers_for(int64_t work, int64_t least_per_worker);

// Counts again, so that a run follows the settings of the moment it starts. Returns the warning
// to show when a setting asked for more threads than a run takes.
std::optional<std::string> count_cpu_workers_afresh();

// A count a setting asks for beyond the usable processors only slows the run down (threads
// that wait for a core hold up every pass), or is a typing error, and is taken down to them.
// No machine of ours comes near this, whatever its processors.
constexpr int32_t most_workers = 1024;

struct worker_setting {
    int32_t workers = 0;  // 0: no setting asks for a count
    std::optional<std::string> warning;
};

// The count that the texts of INUNDRA_NUM_THREADS and OMP_NUM_THREADS (null where unset) ask
// for, on a process that may use `usable_processors`. Separate for the tests.
worker_setting workers_from_settings(const char* inundra_num_threads, const char* omp_num_threads,
                                     int32_t usable_processors);

// While one is held, the thread that holds it works on a share of its own (the workers it can
// use, at most a quarter of all, at least one), and cpu_worker_count() on every other thread is
// that share less (never below 1): a thread that works beside the parallel sections (a snapshot
// being written while the steps go on) runs its own sections at the same time as theirs, on
// cores of its own, and takes from the steps no core it leaves idle.
class worker_reservation {
   public:
    explicit worker_reservation(int32_t most_used = most_workers);
    // Reserved by the thread that hands work over to another, which works on the share once it
    // calls work_here(): the sections the first starts meanwhile already leave it out.
    struct for_another_thread {};
    worker_reservation(int32_t most_used, for_another_thread);
    // On the thread that works on the share; it must also be the one that ends the reservation.
    void work_here();
    ~worker_reservation();
    worker_reservation(const worker_reservation&) = delete;
    worker_reservation& operator=(const worker_reservation&) = delete;

   private:
    int32_t share_;
    int32_t outer_share_ = 0;  // of a reservation the working thread held before
    bool working_here_ = false;
};

// Starts the worker threads the count asks for now rather than at the first parallel section,
// and lets go of waiting threads beyond it (those of an earlier run that took more): a run does
// it before it touches its output, so that what the threads take is taken before. Threads the
// system cannot give mean fewer workers, never an error.
void start_cpu_workers();

// Touches this thread's thread-local state of the pool, so that the system gives it that memory
// now rather than at its first section. For threads other than the pool's.
void prepare_this_thread();

// Runs task(index, worker) for every index in [0, task_count) on up to `workers` threads, the
// caller's included, and returns when all are done. Each thread takes a run of adjacent
// indices, the same run for the same worker from one call with as many threads to the next,
// and then helps with the others' runs. `worker` < workers tells a task which
// per-worker scratch it may use. When tasks throw, the tasks not yet started are skipped, every
// thread is joined, and then the first exception is rethrown on the caller's thread. Sections
// from several threads run at the same time, each on waiting threads no other section has.
void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t index, int32_t worker)>& task);

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
// Called before every task when set; lets tests make a task fail as an allocation would.
extern std::function<void(int32_t index)> before_task;
}  // namespace test_seams
#endif

}  // namespace inundra

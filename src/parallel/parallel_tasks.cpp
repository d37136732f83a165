#include "parallel/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace inundra {

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
std::function<void(int32_t)> before_task;
}
#endif

namespace {

// No machine of ours comes near this; a count beyond it is a typing error, not a wish.
constexpr int32_t most_workers = 1024;

// A positive count from the start of `text` (OpenMP's lists "4,2" give their first); 0 if none.
int32_t count_in(const char* text) {
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    if (end == text || count < 1 || (*end != '\0' && *end != ',')) return 0;
    return static_cast<int32_t>(std::min<long>(count, most_workers));
}

int32_t workers_for_this_process() {
    if (const int32_t chosen = count_in(std::getenv("INUNDRA_NUM_THREADS"))) return chosen;
    if (const int32_t chosen = count_in(std::getenv("OMP_NUM_THREADS"))) return chosen;
    return platform::usable_processor_count();
}

std::atomic<int32_t> worker_count{0};  // 0 until first counted
std::atomic<int32_t> reserved_workers{0};

int32_t all_cpu_workers() {
    int32_t count = worker_count.load(std::memory_order_relaxed);
    if (count == 0) {
        count = workers_for_this_process();
        worker_count.store(count, std::memory_order_relaxed);
    }
    return count;
}

}  // namespace

int32_t cpu_worker_count() {
    return std::max(1, all_cpu_workers() - reserved_workers.load(std::memory_order_relaxed));
}

worker_reservation::worker_reservation() { reserved_workers.fetch_add(1); }
worker_reservation::~worker_reservation() { reserved_workers.fetch_sub(1); }

void count_cpu_workers_afresh() {
    worker_count.store(workers_for_this_process(), std::memory_order_relaxed);
}

namespace {

// Keeps the first exception any task throws; later ones are dropped.
class first_failure {
   public:
    void keep_current() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!exception_) exception_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow_if_any() const {
        if (exception_) std::rethrow_exception(exception_);
    }

   private:
    std::mutex mutex_;
    std::exception_ptr exception_;
    std::atomic<bool> failed_{false};
};

// Set on every thread while it works on a section's tasks: a section started from a task
// then runs on that thread alone, instead of waiting for the section it is part of to end.
thread_local bool inside_a_section = false;

// One parallel section: its tasks, taken in turn by whichever thread is free.
struct section {
    const std::function<void(int32_t, int32_t)>* task;
    int32_t task_count;
    std::atomic<int32_t> next_task{0};
    first_failure failure;

    void work(int32_t worker) noexcept {
        const bool outer = inside_a_section;
        inside_a_section = true;
        for (int32_t index; !failure.failed() && (index = next_task.fetch_add(1)) < task_count;) {
            try {
#ifdef INUNDRA_TEST_SEAMS
                if (test_seams::before_task) test_seams::before_task(index);
#endif
                (*task)(index, worker);
            } catch (...) {
                failure.keep_current();
            }
        }
        inside_a_section = outer;
    }
};

// Helper threads that wait between sections, so that a section costs a wake-up rather than a
// thread start (tens of microseconds, paid hundreds of times per file or per run before).
class worker_pool {
   public:
    // Runs `job` on the caller and on up to `helpers` waiting threads; returns when all are done.
    void run(section& job, int32_t helpers) {
        std::unique_lock<std::mutex> lock(mutex_);
        helpers = std::min(helpers, start_threads(helpers));
        job_ = &job;
        job_helpers_ = helpers;
        unfinished_ = helpers;
        ++generation_;
        lock.unlock();
        wake_.notify_all();
        job.work(0);
        lock.lock();
        finished_.wait(lock, [&] { return unfinished_ == 0; });
        job_ = nullptr;
    }

    // Starts the helpers now, so that no later section waits on the system for them.
    void start(int32_t helpers) {
        std::lock_guard<std::mutex> lock(mutex_);
        start_threads(helpers);
    }

   private:
    // Starts threads until `wanted` wait; returns how many there are, fewer when the system
    // has no more threads or memory to give.
    int32_t start_threads(int32_t wanted) {
        while (static_cast<int32_t>(threads_.size()) < wanted) {
            const int32_t id = static_cast<int32_t>(threads_.size()) + 1;
            try {
                threads_.emplace_back([this, id] { serve(id); });
            } catch (...) {
                break;
            }
        }
        return static_cast<int32_t>(threads_.size());
    }

    void serve(int32_t id) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (id > job_helpers_) continue;
            section* job = job_;
            lock.unlock();
            job->work(id);
            lock.lock();
            if (--unfinished_ == 0) finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;  // never joined: they wait until the process ends
    section* job_ = nullptr;
    int32_t job_helpers_ = 0;
    int32_t unfinished_ = 0;
    uint64_t generation_ = 0;
};

// The pool of this process. A child made by fork() has none of its parent's threads, so it
// starts a pool of its own; the parent's is left as it is, never touched again.
worker_pool& process_pool() {
    static std::mutex guard;
    static worker_pool* pool = nullptr;
    static int64_t owner = -1;
    std::lock_guard<std::mutex> lock(guard);
    const int64_t process = platform::current_process_id();
    if (pool == nullptr || owner != process) {
        pool = new worker_pool;  // deliberately never deleted, see above
        owner = process;
    }
    return *pool;
}

// Sections from different threads run one at a time.
std::mutex one_section_at_a_time;

}  // namespace

void start_cpu_workers() {
    const int32_t helpers = all_cpu_workers() - 1;
    if (helpers <= 0) return;
    std::lock_guard<std::mutex> lock(one_section_at_a_time);
    try {
        process_pool().start(helpers);
    } catch (...) {  // no memory for a pool: sections run on their caller alone
    }
}

void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t, int32_t)>& task) {
    section job;
    job.task = &task;
    job.task_count = task_count;
    const int32_t helpers = std::min(workers, task_count) - 1;
    if (helpers <= 0 || inside_a_section) {
        job.work(0);
    } else {
        std::lock_guard<std::mutex> lock(one_section_at_a_time);
        worker_pool* pool = nullptr;
        try {
            pool = &process_pool();
        } catch (...) {  // no memory for a pool: the caller does the work alone
        }
        if (pool != nullptr)
            pool->run(job, helpers);
        else
            job.work(0);
    }
    job.failure.rethrow_if_any();
}

}  // namespace inundra

#include "parallel/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace inundra {

namespace test_seams {
std::function<void(int32_t)> before_task;
}

int32_t cpu_worker_count() {
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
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

// Joins every thread it holds, whatever way the caller leaves: a joinable std::thread that
// is destroyed would terminate the process.
class joined_threads {
   public:
    ~joined_threads() {
        for (std::thread& thread : threads_) thread.join();
    }
    template <class Work>
    bool try_start(Work& work, int32_t worker) {
        try {
            threads_.emplace_back(work, worker);
            return true;
        } catch (...) {  // no thread or no memory to be had: the ones running share the work
            return false;
        }
    }
    void reserve(std::size_t count) {
        try {
            threads_.reserve(count);
        } catch (...) {  // then fewer threads start, each emplace taking its own chance
        }
    }

   private:
    std::vector<std::thread> threads_;
};

}  // namespace

void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t, int32_t)>& task) {
    std::atomic<int32_t> next_task{0};
    first_failure failure;
    auto work = [&](int32_t worker) noexcept {
        for (int32_t index; !failure.failed() && (index = next_task.fetch_add(1)) < task_count;) {
            try {
                if (test_seams::before_task) test_seams::before_task(index);
                task(index, worker);
            } catch (...) {
                failure.keep_current();
            }
        }
    };
    {
        joined_threads helpers;
        const int32_t wanted = std::min(workers, task_count) - 1;
        if (wanted > 0) helpers.reserve(static_cast<std::size_t>(wanted));
        for (int32_t worker = 1; worker <= wanted; ++worker)
            if (!helpers.try_start(work, worker)) break;
        work(0);
    }
    failure.rethrow_if_any();
}

}  // namespace inundra

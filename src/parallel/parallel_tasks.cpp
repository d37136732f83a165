#include "parallel/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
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

// A positive count from the start of `text` (OpenMP's lists "4,2" give their first), or 0.
// Numbers too large for a long come back as LONG_MAX: still a count, only far too many.
long count_in(const char* text) {
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    if (end == text || count < 1 || (*end != '\0' && *end != ',')) return 0;
    return count;
}

// Enough of a setting's text to recognise it in a warning.
std::string quoted_setting(const char* text) {
    constexpr std::size_t most_shown = 40;
    const std::string whole(text);
    return whole.size() <= most_shown ? whole : whole.substr(0, most_shown) + "...";
}

}  // namespace

worker_setting workers_from_settings(const char* inundra_num_threads, const char* omp_num_threads,
                                     int32_t usable_processors) {
    const char* name = "INUNDRA_NUM_THREADS";
    const char* text = inundra_num_threads;
    long asked = count_in(text);
    if (asked == 0) {
        name = "OMP_NUM_THREADS";
        text = omp_num_threads;
        asked = count_in(text);
    }
    worker_setting setting;
    if (asked == 0) return setting;
    const long most = std::min<long>(most_workers, std::max(1, usable_processors));
    setting.workers = static_cast<int32_t>(std::min(asked, most));
    if (asked > most) {
        const std::string limit =
            most == most_workers ? "the most there can be" : "the processors it may use";
        setting.warning = "Warning: " + std::string(name) + "=" + quoted_setting(text) +
                          " is more threads than this process can use well: using " +
                          std::to_string(setting.workers) + " (" + limit + ")";
    }
    return setting;
}

namespace {

// Whether threads that wait may poll (see spin_time): set when the workers are counted.
std::atomic<bool> spinning_allowed{false};

// The count of this process and what its settings said.
worker_setting counted_for_this_process() {
    const int32_t usable = platform::usable_processor_count();
    worker_setting setting = workers_from_settings(std::getenv("INUNDRA_NUM_THREADS"),
                                                   std::getenv("OMP_NUM_THREADS"), usable);
    if (setting.workers == 0) setting.workers = usable;
    spinning_allowed.store(setting.workers <= usable, std::memory_order_relaxed);
    return setting;
}

// A reservation takes a quarter of the workers: a snapshot's text costs a fraction of what the
// steps between two snapshots cost, and two cores keep one each, as they always have.
constexpr int32_t workers_per_reserved_share = 4;

std::atomic<int32_t> worker_count{0};  // 0 until first counted
std::atomic<int32_t> reserved_workers{0};
// The share of the reservation this thread holds; 0 for none.
thread_local int32_t own_share = 0;

int32_t all_cpu_workers() {
    int32_t count = worker_count.load(std::memory_order_relaxed);
    if (count == 0) {
        count = counted_for_this_process().workers;
        worker_count.store(count, std::memory_order_relaxed);
    }
    return count;
}

}  // namespace

int32_t cpu_worker_count() {
    if (own_share > 0) return own_share;
    return std::max(1, all_cpu_workers() - reserved_workers.load(std::memory_order_relaxed));
}

int32_t workers_for(int64_t work, int64_t least_per_worker) {
    const int64_t shares = work / std::max<int64_t>(1, least_per_worker);
    return static_cast<int32_t>(std::clamp<int64_t>(shares, 1, cpu_worker_count()));
}

worker_reservation::worker_reservation(int32_t most_used)
    : worker_reservation(most_used, for_another_thread{}) {
    work_here();
}

worker_reservation::worker_reservation(int32_t most_used, for_another_thread)
    : share_(
          std::clamp(most_used, 1, std::max(1, all_cpu_workers() / workers_per_reserved_share))) {
    reserved_workers.fetch_add(share_);
}

void worker_reservation::work_here() {
    if (working_here_) return;
    outer_share_ = own_share;
    own_share = share_;
    working_here_ = true;
}

worker_reservation::~worker_reservation() {
    reserved_workers.fetch_sub(share_);
    if (working_here_) own_share = outer_share_;
}

std::optional<std::string> count_cpu_workers_afresh() {
    worker_setting setting = counted_for_this_process();
    worker_count.store(setting.workers, std::memory_order_relaxed);
    return std::move(setting.warning);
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

// The tasks of one worker in a section: a contiguous run of indices, taken from its front.
struct alignas(64) task_run {
    std::atomic<int32_t> next{0};
    int32_t end = 0;
    std::atomic<bool> started{false};  // by its worker, from when the others may help with it
};

// One parallel section: its tasks, split into one run per thread that takes part. Each thread
// works through its own run first and then helps with the others': a task index goes to the
// same thread from one section to the next, so the rows a band of steps wrote stay in that
// core's cache for its next pass, while a thread held up by another process once it started
// still has its later tasks taken from it. A thread that starts late does its whole run: when
// the others took it, it had nothing to do, fell asleep before the next section and was late
// again, until the caller alone did every task (half the runs of a 2-thread 768 x 768 case).
struct section {
    const std::function<void(int32_t, int32_t)>* task;
    int32_t task_count;
    task_run single_run;
    std::unique_ptr<task_run[]> own_runs;
    task_run* runs = &single_run;
    int32_t run_count = 1;
    first_failure failure;
    // Helpers still working on it, changed under the pool's mutex; and, guarded by it, their
    // signal when done, for a caller that stopped spinning.
    std::atomic<int32_t> unfinished_helpers{0};
    bool caller_sleeps = false;
    std::condition_variable helpers_done;

    section(const std::function<void(int32_t, int32_t)>& job, int32_t count)
        : task(&job), task_count(count) {
        single_run.end = count;
        single_run.started.store(true, std::memory_order_relaxed);
    }

    // Splits the tasks among `workers` threads, or leaves them in one run shared by all when
    // there is no memory for more.
    void split(int32_t workers) {
        if (workers <= 1) return;
        try {
            own_runs = std::make_unique<task_run[]>(static_cast<std::size_t>(workers));
        } catch (const std::bad_alloc&) {
            return;
        }
        for (int32_t k = 0; k < workers; ++k) {
            own_runs[k].next.store(static_cast<int32_t>(int64_t{task_count} * k / workers),
                                   std::memory_order_relaxed);
            own_runs[k].end = static_cast<int32_t>(int64_t{task_count} * (k + 1) / workers);
        }
        runs = own_runs.get();
        run_count = workers;
    }

    void work(int32_t worker) noexcept {
        const bool outer = inside_a_section;
        inside_a_section = true;
        runs[worker % run_count].started.store(true, std::memory_order_relaxed);
        for (int32_t k = 0; k < run_count && !failure.failed(); ++k) {
            task_run& run = runs[(worker + k) % run_count];
            if (!run.started.load(std::memory_order_relaxed)) continue;
            for (int32_t index; !failure.failed() && (index = run.next.fetch_add(1)) < run.end;) {
                try {
#ifdef INUNDRA_TEST_SEAMS
                    if (test_seams::before_task) test_seams::before_task(index);
#endif
                    (*task)(index, worker);
                } catch (...) {
                    failure.keep_current();
                }
            }
        }
        inside_a_section = outer;
    }
};

// How long a thread that waits for a section, or for the helpers of its own, polls before it
// sleeps: steps come in passes a few hundred microseconds apart, and a sleeping thread on a
// virtual machine took tens of microseconds to wake, which made 15 threads slower than four.
// Only while there are no more threads than processors, so that polling takes no core from work.
constexpr auto spin_time = std::chrono::microseconds(100);

// A poll's pause: the processor's hint that this is a spin loop where there is one, which costs
// no system call as a yield does.
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `done` for up to spin_time; whether it came true.
template <class Condition>
bool spin_until(const Condition& done) {
    if (!spinning_allowed.load(std::memory_order_relaxed)) return done();
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (int32_t polls = 0;; ++polls) {
        if (done()) return true;
        if (polls % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
        // Yields after the first few microseconds: a processor that another process wants
        // then goes to it, and the threads of this one that have work are not held up.
        if (polls < 256)
            pause_briefly();
        else
            std::this_thread::yield();
    }
}

// Takes `lock` polling first, while polling is allowed: the helpers of a section end it
// together and each takes the pool's mutex, and one that slept on it woke microseconds after it
// was free (the last task's end to the caller's return was 8 microseconds a pass on 6 threads).
void lock_soon(std::unique_lock<std::mutex>& lock) {
    if (spinning_allowed.load(std::memory_order_relaxed)) {
        for (int32_t polls = 0; polls < 4096; ++polls) {
            if (lock.try_lock()) return;
            pause_briefly();
        }
    }
    lock.lock();
}

// Helper threads that wait between sections, so that a section costs a wake-up rather than a
// thread start (tens of microseconds, paid hundreds of times per file or per run before). Each
// waits on a signal of its own: a section wakes only the threads it takes, never the others
// (a thousand idle threads woken at every section made a run eight times slower).
class worker_pool {
   public:
    // Runs `job` on the caller and on up to `helpers` waiting threads that no other section
    // has; returns when all are done.
    void run(section& job, int32_t helpers) {
        std::unique_lock<std::mutex> lock(mutex_);
        start_threads(helpers);
        const int32_t taken = std::min(helpers, static_cast<int32_t>(waiting_.size()));
        job.split(taken + 1);
        job.unfinished_helpers.store(taken, std::memory_order_relaxed);
        // The oldest waiting threads, in the order they were started: the same threads get the
        // same workers' tasks from one section to the next.
        for (int32_t worker = 1; worker <= taken; ++worker) {
            helper& next = *waiting_.back();
            waiting_.pop_back();
            next.worker = worker;
            next.job.store(&job, std::memory_order_release);
            if (next.sleeping) next.wake.notify_one();
        }
        lock.unlock();
        job.work(0);
        if (spin_until([&] { return job.unfinished_helpers.load(std::memory_order_acquire) == 0; }))
            return;
        lock.lock();
        job.caller_sleeps = true;
        job.helpers_done.wait(lock, [&] { return job.unfinished_helpers == 0; });
    }

    // Starts threads until `helpers` are there, and lets waiting threads beyond that go.
    void resize(int32_t helpers) {
        std::vector<std::unique_ptr<helper>> leaving;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_threads(helpers);
            try {
                leaving.reserve(helpers_.size());
            } catch (...) {  // no memory to let them go with: they stay, waiting
                return;
            }
            while (static_cast<int32_t>(helpers_.size()) > helpers && !waiting_.empty()) {
                helper* going = waiting_.front();  // the youngest
                waiting_.erase(waiting_.begin());
                going->leave = true;
                going->wake.notify_one();
                const auto found = std::find_if(
                    helpers_.begin(), helpers_.end(),
                    [&](const std::unique_ptr<helper>& one) { return one.get() == going; });
                leaving.push_back(std::move(*found));
                helpers_.erase(found);
            }
        }
        // Each is destroyed only once its thread has ended: the thread waits on its signal.
        for (const std::unique_ptr<helper>& going : leaving) going->thread.join();
    }

   private:
    struct helper {
        std::condition_variable wake;
        std::atomic<section*> job{nullptr};  // set when a section takes this thread
        int64_t age = 0;                     // how many threads were started before it
        int32_t worker = 0;
        bool leave = false;
        bool sleeping = false;  // waits on `wake` rather than spinning
        std::thread thread;
    };

    // Under the mutex: starts threads until `wanted` are there, fewer when the system has no
    // more threads or memory to give.
    void start_threads(int32_t wanted) {
        while (static_cast<int32_t>(helpers_.size()) < wanted) {
            try {
                // Room first, so that a thread once started is always recorded, and a thread
                // that finishes can always be put back among the waiting ones.
                helpers_.reserve(helpers_.size() + 1);
                waiting_.reserve(helpers_.size() + 1);
                auto added = std::make_unique<helper>();
                helper* raw = added.get();
                raw->age = started_++;
                added->thread = std::thread([this, raw] { serve(*raw); });
                helpers_.push_back(std::move(added));
                put_back(raw);
            } catch (...) {
                return;
            }
        }
    }

    void serve(helper& self) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            lock.unlock();
            // A section found while polling starts without the mutex: the caller holds it while
            // it hands out the section, and each helper that queued for it there was a few
            // microseconds late for every pass of the steps.
            section* taken = nullptr;
            if (spin_until([&] { return self.job.load(std::memory_order_acquire) != nullptr; })) {
                taken = self.job.load(std::memory_order_acquire);
            } else {
                lock.lock();
                self.sleeping = true;
                self.wake.wait(lock, [&] { return self.job.load() != nullptr || self.leave; });
                self.sleeping = false;
                taken = self.job.load(std::memory_order_acquire);
                lock.unlock();
                if (taken == nullptr) return;
            }
            section& job = *taken;
            job.work(self.worker);
            lock_soon(lock);
            self.job.store(nullptr, std::memory_order_relaxed);
            put_back(&self);
            // A caller that spins may end the section the moment the count is 0, so nothing of
            // it is read after; one that sleeps waits for this mutex, held until it is told.
            const bool caller_sleeps = job.caller_sleeps;
            if (job.unfinished_helpers.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
                caller_sleeps)
                job.helpers_done.notify_one();
        }
    }

    // Under the mutex: `one` among the waiting threads, which are kept youngest first so that
    // the oldest is taken first. Never reallocates: room was made for every thread.
    void put_back(helper* one) {
        const auto place =
            std::upper_bound(waiting_.begin(), waiting_.end(), one,
                             [](const helper* a, const helper* b) { return a->age > b->age; });
        waiting_.insert(place, one);
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<helper>> helpers_;
    std::vector<helper*> waiting_;
    int64_t started_ = 0;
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

}  // namespace

void prepare_this_thread() {
    // Through volatile, so that neither access is left out: the address alone makes the system
    // give the thread its block.
    volatile bool* const section_flag = &inside_a_section;
    volatile int32_t* const share = &own_share;
    *section_flag = *section_flag;
    *share = *share;
    // The C++ runtime's own, which the first exception thrown on the thread needs (a memory
    // error in a task among them); its count kept through volatile, for the call is pure.
    volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
}

void start_cpu_workers() {
    try {
        process_pool().resize(std::max(0, all_cpu_workers() - 1));
    } catch (...) {  // no memory for a pool: sections run on their caller alone
    }
    // A section on every thread, so that each has touched its thread-local state: the system
    // gives a module loaded at run time that memory at the first touch, and ends the process
    // where it has none. Before the output is touched that costs no results.
    const int32_t all = all_cpu_workers();
    try {
        run_parallel(all, all, [](int32_t, int32_t) { prepare_this_thread(); });
    } catch (...) {  // a section that cannot be started leaves the threads untouched, no worse
    }
}

void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t, int32_t)>& task) {
    section job(task, task_count);
    const int32_t helpers = std::min(workers, task_count) - 1;
    if (helpers <= 0 || inside_a_section) {
        job.work(0);
    } else {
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

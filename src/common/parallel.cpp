#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace inundra {

int32_t cpu_worker_count() {
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t, int32_t)>& task) {
    std::atomic<int32_t> next_task{0};
    auto work = [&](int32_t worker) {
        for (int32_t index; (index = next_task.fetch_add(1)) < task_count;) task(index, worker);
    };
    std::vector<std::thread> helpers;
    const int32_t wanted = std::min(workers, task_count) - 1;
    for (int32_t worker = 1; worker <= wanted; ++worker) {
        try {
            helpers.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the work
        }
    }
    work(0);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace inundra

// Spreading independent tasks over the processor's cores: the CPU steps and the grid writer.
#pragma once

#include <cstdint>
#include <functional>

namespace inundra {

// Hardware threads of this machine, at least 1.
int32_t cpu_worker_count();

// Runs task(index, worker) for every index in [0, task_count) on up to `workers` threads,
// the caller's included, and returns when all are done. `worker` < workers tells a task
// which per-worker scratch it may use. Tasks must not throw.
void run_parallel(int32_t task_count, int32_t workers,
                  const std::function<void(int32_t index, int32_t worker)>& task);

}  // namespace inundra

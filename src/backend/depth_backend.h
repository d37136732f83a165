// The seam between the time loop and what advances the depth: the CPU (cpu/) or a CUDA device
// (cuda/). The run makes one backend and never branches on the kind again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backend/grid_memory.h"
#include "grid/cell_box.h"
#include "record/step_record.h"

namespace inundra {

// Owns the grids it steps and frees them when it goes; all its memory, host and device, is
// allocated when it is made. Every cell of a step must read the depths of the start of the
// step, so each backend keeps two depth buffers and swaps them.
class depth_backend {
   public:
    virtual ~depth_backend() = default;
    // Advances the depth by `steps` steps; every step has finished on return.
    virtual void advance_steps(int64_t steps) = 0;
    // The depths after the last finished step, in host memory, valid until the next advance.
    virtual const float* depth() = 0;
    // The cells of depth() that may hold anything but +0.0; all of them where the backend
    // does not keep track.
    virtual cell_box possibly_wet() const = 0;
    // The steps the backend takes at once: batches of steps that are a multiple of it waste
    // none of its passes.
    virtual int32_t steps_per_pass() const { return 1; }
    // Gives the step record it was made with everything it keeps elsewhere (a device's maps):
    // called once, after the last step.
    virtual void finish_record() {}
};

// Steps `h` in place, with one more buffer of its size. The CPU never reads the elevations.
// `record`, where given, is kept after every step and batch (record/step_record.h) and must
// outlive the backend.
std::unique_ptr<depth_backend> make_cpu_backend(std::vector<float> h, int32_t ncols, int32_t nrows,
                                                step_record* record = nullptr);

// Copies `h` and an elevation grid of zeros (the rule reads no elevation) to the current CUDA
// device; `h` then receives the downloads. `record` as for the CPU; its maps stay on the device
// until finish_record(). Throws std::logic_error in a build without CUDA.
std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float> h, int32_t ncols, int32_t nrows,
                                                 step_record* record = nullptr);

}  // namespace inundra

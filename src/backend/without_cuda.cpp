// Stands in for the CUDA files in a build without a CUDA compiler: no device, no backend.
#include <stdexcept>

#include "backend/depth_backend.h"
#include "backend/device_catalog.h"
#include "backend/inertial_backend.h"
#include "platform/cuda_driver.h"

namespace inundra {
namespace {

// pip hides CMake's warning about a missing CUDA compiler, so a GPU machine is where the user
// first learns of it.
device_count no_devices() {
    if (!platform::cuda_driver_installed()) return {};
    return {0,
            "This inundra module was built without CUDA and has no device code, so NVIDIA's "
            "driver here goes unused (inundra.build_info() tells how the module was built)."};
}
std::string no_name(int32_t) { return {}; }
compute_capability no_capability(int32_t) { return {}; }
void no_current(int32_t) {}

}  // namespace

const device_catalog& cuda_device_catalog() {
    static const device_catalog catalog{no_devices, no_name, no_capability, no_current, ""};
    return catalog;
}

std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float>, int32_t, int32_t,
                                                 step_record*) {
    throw std::logic_error("a CUDA device was chosen, but this module was built without CUDA");
}

std::unique_ptr<inertial_backend> make_inertial_cuda_backend(inertial_grids, timed_record*) {
    throw std::logic_error("a CUDA device was chosen, but this module was built without CUDA");
}

}  // namespace inundra

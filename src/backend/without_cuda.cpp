// Stands in for the CUDA files in a build without a CUDA compiler: no device, no backend.
#include <stdexcept>

#include "backend/depth_backend.h"
#include "backend/device_catalog.h"

namespace inundra {
namespace {

device_count no_devices() { return {}; }
std::string no_name(int32_t) { return {}; }
compute_capability no_capability(int32_t) { return {}; }
void no_current(int32_t) {}

}  // namespace

const device_catalog& cuda_device_catalog() {
    static const device_catalog catalog{no_devices, no_name, no_capability, no_current, ""};
    return catalog;
}

std::unique_ptr<depth_backend> make_cuda_backend(std::vector<float>, int32_t, int32_t) {
    throw std::logic_error("a CUDA device was chosen, but this module was built without CUDA");
}

}  // namespace inundra

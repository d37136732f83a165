// Stands in for the CUDA files in a build without a CUDA compiler: no device, no backend.
#include "gpu/cuda_devices.h"
#include "gpu/depth_backend.h"

namespace inundra {
namespace {

int32_t no_device_count() { return 0; }
std::string no_device_name(int32_t) { return {}; }
void no_device_current(int32_t) {}

}  // namespace

const device_catalog& cuda_device_catalog() {
    static const device_catalog catalog{no_device_count, no_device_name, no_device_current};
    return catalog;
}

const depth_backend* cuda_backend() { return nullptr; }

}  // namespace inundra

// Device listing and choice through the CUDA runtime.
#include <cuda_runtime.h>

#include "gpu/cuda_check.h"
#include "gpu/cuda_devices.h"

namespace inundra {
namespace {

int32_t cuda_device_count() {
    int count = 0;  // left unwritten when there is no driver
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    return count;
}

std::string cuda_device_name(int32_t ordinal) {
    cudaDeviceProp properties{};
    INUNDRA_CUDA_CHECK(cudaGetDeviceProperties(&properties, ordinal));
    return properties.name;
}

void cuda_make_current(int32_t ordinal) { INUNDRA_CUDA_CHECK(cudaSetDevice(ordinal)); }

}  // namespace

const device_catalog& cuda_device_catalog() {
    static const device_catalog catalog{cuda_device_count, cuda_device_name, cuda_make_current};
    return catalog;
}

}  // namespace inundra

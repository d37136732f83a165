// Device listing and choice through the CUDA runtime; the interface is device_catalog.h.
#include <cuda_runtime.h>

#include <string>

#include "backend/cuda/cuda_check.h"
#include "backend/device_catalog.h"
#include "platform/cuda_driver.h"

namespace inundra {
namespace {

device_count cuda_device_count() {
    int count = 0;  // left unwritten when the runtime fails
    const cudaError_t result = cudaGetDeviceCount(&count);
    if (result == cudaSuccess) return {count, {}};
    cudaGetLastError();
    // Without NVIDIA's driver the runtime says "insufficient driver": the CPU is expected then.
    if (result == cudaErrorNoDevice || !platform::cuda_driver_installed()) return {0, {}};
    return {0, std::string("CUDA runtime: ") + cudaGetErrorString(result) + " (" +
                   cudaGetErrorName(result) + ")"};
}

cudaDeviceProp properties_of(int32_t ordinal) {
    cudaDeviceProp properties{};
    INUNDRA_CUDA_CHECK(cudaGetDeviceProperties(&properties, ordinal));
    return properties;
}

std::string cuda_device_name(int32_t ordinal) { return properties_of(ordinal).name; }

compute_capability cuda_capability(int32_t ordinal) {
    const cudaDeviceProp properties = properties_of(ordinal);
    return {properties.major, properties.minor};
}

void cuda_make_current(int32_t ordinal) { INUNDRA_CUDA_CHECK(cudaSetDevice(ordinal)); }

}  // namespace

const device_catalog& cuda_device_catalog() {
    static const device_catalog catalog{cuda_device_count, cuda_device_name, cuda_capability,
                                        cuda_make_current, INUNDRA_BUILT_CUDA_ARCHITECTURES};
    return catalog;
}

}  // namespace inundra

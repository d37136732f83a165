// The CUDA devices a run may choose from, behind plain functions so that the run sequence
// includes no CUDA header and tests can stand in a scripted list. The CUDA build fills it in
// cuda/cuda_devices.cu; a build without CUDA in without_cuda.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace inundra {

struct device_count {
    int32_t count = 0;  // usable devices; 0 when there are none or the runtime cannot tell
    // A line for standard error when NVIDIA's driver is installed but no device can be used:
    // why the runtime could not tell, or that this build has no device code.
    std::string problem;
};

struct compute_capability {
    int32_t major = 0;
    int32_t minor = 0;
};

struct device_catalog {
    device_count (*count)();
    std::string (*name)(int32_t ordinal);
    compute_capability (*capability)(int32_t ordinal);
    // Makes the device current for this thread; throws when the runtime refuses.
    void (*make_current)(int32_t ordinal);
    // The device code this module carries, as CMake's CUDA_ARCHITECTURES ("75-real,75-virtual").
    const char* built_architectures;
};

const device_catalog& cuda_device_catalog();

}  // namespace inundra

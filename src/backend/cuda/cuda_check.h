// The one check every CUDA runtime call goes through; included by .cu files only.
#pragma once

#include <cuda_runtime.h>

#include <stdexcept>
#include <string>

namespace inundra {

inline void check_cuda(cudaError_t result, const char* call, const char* file, int line) {
    if (result == cudaSuccess) return;
    cudaGetLastError();  // clear a non-sticky error so the next run starts clean
    throw std::runtime_error(std::string("CUDA error in ") + call + " (" + file + ":" +
                             std::to_string(line) + "): " + cudaGetErrorString(result));
}

}  // namespace inundra

#define INUNDRA_CUDA_CHECK(call) ::inundra::check_cuda((call), #call, __FILE__, __LINE__)

// Device memory for `count` values of a type, freed when the object goes; included by .cu files
// only. A failed allocation says what did not fit, as the host grids' errors do.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <string>

#include "backend/cuda/cuda_check.h"
#include "backend/grid_memory.h"

namespace inundra {

template <class T>
class device_array {
   public:
    device_array(const std::string& name, std::size_t count) : bytes_(count * sizeof(T)) {
        if (bytes_ == 0) return;
        const cudaError_t result = cudaMalloc(reinterpret_cast<void**>(&data_), bytes_);
        if (result == cudaErrorMemoryAllocation) {
            cudaGetLastError();
            throw allocation_error("device memory", name, bytes_);
        }
        INUNDRA_CUDA_CHECK(result);
    }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;
    ~device_array() { release(); }

    T* get() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    void upload(const T* from, std::size_t count) {
        if (count > 0)
            INUNDRA_CUDA_CHECK(cudaMemcpy(data_, from, count * sizeof(T), cudaMemcpyHostToDevice));
    }
    void download(T* to, std::size_t count) const {
        if (count > 0)
            INUNDRA_CUDA_CHECK(cudaMemcpy(to, data_, count * sizeof(T), cudaMemcpyDeviceToHost));
    }
    void release() {
        if (data_ == nullptr) return;
        cudaFree(data_);  // a failure here has nobody left to tell
        data_ = nullptr;
    }

   private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

}  // namespace inundra

// The CUDA driver library on POSIX systems; the interface is cuda_driver.h.
#include <dlfcn.h>

#include "platform/cuda_driver.h"

namespace inundra::platform {

bool cuda_driver_installed() {
    void* driver = ::dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (driver == nullptr) return false;
    ::dlclose(driver);
    return true;
}

}  // namespace inundra::platform

// The CUDA driver library on Windows; the interface is cuda_driver.h.
#include <windows.h>

#include "platform/cuda_driver.h"

namespace inundra::platform {

bool cuda_driver_installed() {
    // NVIDIA's installer puts the driver library in System32: looking only there keeps a
    // nvcuda.dll beside the program or on PATH from standing in for it.
    HMODULE driver = LoadLibraryExW(L"nvcuda.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (driver == nullptr) return false;
    FreeLibrary(driver);
    return true;
}

}  // namespace inundra::platform

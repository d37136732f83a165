// Whether the CUDA driver library is installed, to tell a machine without NVIDIA's driver
// (the CPU path is expected there) from a driver the runtime cannot use.
#pragma once

namespace inundra::platform {

bool cuda_driver_installed();

}  // namespace inundra::platform

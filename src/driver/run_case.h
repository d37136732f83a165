// The whole simulation of one case directory, from announcement to result.
#pragma once

#include <string>

#include "driver/console.h"
#include "gpu/cuda_devices.h"

namespace inundra {

// Returns 0 when the run went to its end, 1 when the device set-up file path could not be
// converted. Errors (configuration, grid files, memory, the GPU runtime) leave as exceptions.
int run(const std::string& work_dir);

// The same with the devices and console given, for tests.
int run(const std::string& work_dir, const device_catalog& devices, console& io);

}  // namespace inundra

// The whole simulation of one case directory, from announcement to result.
#pragma once

#include <functional>
#include <string>

#include "backend/device_catalog.h"
#include "run/console.h"

namespace inundra {

// Returns 0 when the run went to its end, 1 when the case folder's path, or the device set-up
// file's, cannot be converted to the system's file names (Windows: invalid UTF-8); the reason
// goes to standard error. Errors (configuration, grid files, memory, the GPU runtime) leave as
// exceptions; errors in the inputs leave before the output folder is touched. `check_interrupt` is
// called at the device prompt and between batches of steps, and throws to stop the run.
int run(const std::string& work_dir, const std::function<void()>& check_interrupt);

// The same with the devices and console given, for tests.
int run(const std::string& work_dir, const device_catalog& devices, console& io,
        const std::function<void()>& check_interrupt);

}  // namespace inundra

// Choosing the device a run works on: from the case's set-up file, or by asking on the console.
#pragma once

#include <functional>
#include <string>

#include "backend/device_catalog.h"
#include "run/console.h"

namespace inundra {

enum class device_choice {
    cuda_device,  // a CUDA device is current
    cpu,          // no usable CUDA device: the CPU path runs
    stop_run,     // the set-up file path could not be converted; run returns 1
};

// The set-up file, relative to the case directory ("输入" is U+8F93 U+5165).
inline const std::string device_setup_suffix = "/\xE8\xBE\x93\xE5\x85\xA5/device_setup.dat";

// Throws std::runtime_error when the set-up file names a device that does not exist, when the
// chosen device cannot run this module's device code, or when standard input ends before a
// valid device number was typed. `check_interrupt` is called before every read of standard
// input and throws to stop the run.
device_choice select_device(const std::string& work_dir, const device_catalog& devices, console& io,
                            const std::function<void()>& check_interrupt);

}  // namespace inundra

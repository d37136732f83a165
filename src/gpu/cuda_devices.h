// The CUDA devices that device selection may choose from, behind plain functions so that the
// driver includes no CUDA header and tests can stand in a scripted list of devices.
#pragma once

#include <cstdint>
#include <string>

namespace inundra {

struct device_catalog {
    // Number of usable devices; 0 when the runtime has none or cannot tell (no driver).
    int32_t (*count)();
    std::string (*name)(int32_t ordinal);
    // Makes the device current for this thread; throws when the runtime refuses.
    void (*make_current)(int32_t ordinal);
};

const device_catalog& cuda_device_catalog();

}  // namespace inundra

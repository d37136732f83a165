// Whether the device code a module carries runs on a device of a given compute capability.
// Plain C++, so the rule is tested on the host.
#pragma once

#include <string>
#include <string_view>

#include "backend/device_catalog.h"

namespace inundra {

// `built` lists architectures, separated by commas or semicolons, as CMake's
// CUDA_ARCHITECTURES does: "75" (machine code and
// PTX), "75-real" (machine code: runs on 7.5 up to the last minor of major 7) or
// "75-virtual" (PTX: compiled when loaded, on 7.5 and every later device). Entries it does
// not know, such as "all" or "native", count as running everywhere.
inline bool device_code_runs_on(compute_capability device, std::string_view built) {
    while (!built.empty()) {
        const std::size_t end = built.find_first_of(",;");
        std::string_view entry = built.substr(0, end);
        built = end == std::string_view::npos ? std::string_view() : built.substr(end + 1);
        std::string_view kind;
        if (const std::size_t dash = entry.find('-'); dash != std::string_view::npos) {
            kind = entry.substr(dash + 1);
            entry = entry.substr(0, dash);
        }
        if (entry.size() < 2 || entry.find_first_not_of("0123456789") != std::string_view::npos)
            return true;
        const int major = std::stoi(std::string(entry.substr(0, entry.size() - 1)));
        const int minor = entry.back() - '0';
        const bool machine_code = kind.empty() || kind == "real";
        const bool ptx = kind.empty() || kind == "virtual";
        if (machine_code && device.major == major && device.minor >= minor) return true;
        if (ptx && (device.major > major || (device.major == major && device.minor >= minor)))
            return true;
    }
    return false;
}

}  // namespace inundra

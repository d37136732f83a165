// libFuzzer target: any bytes as config.json give a step count or a library error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "run/case_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        inundra::parse_case_config(std::string_view(reinterpret_cast<const char*>(data), size),
                                   "config.json");
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

// libFuzzer target: any bytes as config.json give a step count or a library error.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "driver/case_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::istringstream config(std::string(reinterpret_cast<const char*>(data), size));
    try {
        inundra::num_steps_from(config, "config.json");
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

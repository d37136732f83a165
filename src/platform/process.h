// The running process, for code that must notice it is a child made by fork().
#pragma once

#include <cstdint>

namespace inundra::platform {

int64_t current_process_id();

}  // namespace inundra::platform

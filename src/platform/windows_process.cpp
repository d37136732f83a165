// The running process on Windows; the interface is process.h.
#include <windows.h>

#include "platform/process.h"

namespace inundra::platform {

int64_t current_process_id() { return static_cast<int64_t>(::GetCurrentProcessId()); }

}  // namespace inundra::platform

// The running process on POSIX systems; the interface is process.h.
#include <unistd.h>

#include "platform/process.h"

namespace inundra::platform {

int64_t current_process_id() { return static_cast<int64_t>(::getpid()); }

}  // namespace inundra::platform

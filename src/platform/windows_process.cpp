// The running process on Windows; the interface is process.h.
#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "platform/process.h"

namespace inundra::platform {

int64_t current_process_id() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int32_t standard_error_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return std::max(0, info.srWindow.Right - info.srWindow.Left + 1);
}

// Windows has no cgroups: job objects limit CPU rates another way, which is not read here.
int32_t processors_in_cgroup_quota(const std::string&, const std::string&) { return 0; }

int32_t usable_processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        return static_cast<int32_t>(std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
    }
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace inundra::platform

// The Windows side of test_files.h.
#include <windows.h>

#include <string>

#include "test_files.h"

namespace inundra::testing {

std::string windows_error_text(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text, length);
    LocalFree(text);
    message.erase(message.find_last_not_of(L"\r\n ") + 1);
    return utf8(std::filesystem::path(message));
}

std::optional<int> open_handles() {
    DWORD count = 0;
    // Wine answers 0, which no process can hold: it does not count.
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
    return static_cast<int>(count);
}

}  // namespace inundra::testing

// The Windows side of test_files.h.
#include <windows.h>
// After <windows.h>, which it needs.
#include <winternl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

namespace {

// The kind of object `handle` is on ("File", "Thread", ...); nothing when it is no handle.
std::optional<std::wstring> object_type(HANDLE handle) {
    std::vector<std::uint64_t> buffer(128);  // the type's name follows its description
    ULONG needed = 0;
    if (!NT_SUCCESS(NtQueryObject(handle, ObjectTypeInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size() * sizeof buffer[0]), &needed)))
        return std::nullopt;
    const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer.data());
    return std::wstring(type->TypeName.Buffer, type->TypeName.Length / sizeof(wchar_t));
}

}  // namespace

// Files only, as the POSIX count is of descriptors: threads the code starts on first use (the
// writer's workers) are handles too, and stay by design. Each handle value is asked about in
// turn, from the first, until a long run of values that are no handle: Wine 8.0's list of every
// process's handles (NtQuerySystemInformation) crashes its server whenever another process has
// no handle yet (a test starting beside this one), and every process of that server then waits
// forever.
std::optional<int> open_handles() {
    constexpr int values_past_the_last = 1024;
    int files = 0;
    int unused = 0;
    for (ULONG_PTR value = 4; unused < values_past_the_last; value += 4) {
        const std::optional<std::wstring> type = object_type(reinterpret_cast<HANDLE>(value));
        unused = type ? 0 : unused + 1;
        if (type == L"File") ++files;
    }
    return files;
}

}  // namespace inundra::testing

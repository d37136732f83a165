// The Windows side of test_files.h.
#include <windows.h>
// After <windows.h>, which it needs.
#include <winternl.h>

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

// SystemExtendedHandleInformation: every handle of every process, with the whole process id and
// the kind of object, numbered as this system numbers them.
constexpr auto extended_handle_information = static_cast<SYSTEM_INFORMATION_CLASS>(64);
struct extended_handle_entry {
    void* object;
    ULONG_PTR process;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace;
    USHORT object_type;
    ULONG attributes;
    ULONG reserved;
};

std::vector<extended_handle_entry> handles_of_this_process() {
    std::vector<ULONG_PTR> buffer(1 << 14);
    NTSTATUS status;
    ULONG needed = 0;
    while ((status = NtQuerySystemInformation(extended_handle_information, buffer.data(),
                                              static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)),
                                              &needed)) == static_cast<NTSTATUS>(0xC0000004))
        buffer.resize(buffer.size() * 2);  // STATUS_INFO_LENGTH_MISMATCH
    std::vector<extended_handle_entry> mine;
    if (!NT_SUCCESS(status)) return mine;
    const ULONG_PTR count = buffer[0];
    const auto* entries = reinterpret_cast<const extended_handle_entry*>(buffer.data() + 2);
    for (ULONG_PTR k = 0; k < count; ++k)
        if (entries[k].process == GetCurrentProcessId()) mine.push_back(entries[k]);
    return mine;
}

// The number this system gives file objects: that of a handle on NUL, opened to look.
std::optional<USHORT> file_object_type() {
    const HANDLE probe = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<USHORT> type;
    for (const extended_handle_entry& entry : handles_of_this_process())
        if (entry.handle == reinterpret_cast<ULONG_PTR>(probe)) type = entry.object_type;
    CloseHandle(probe);
    return type;
}

}  // namespace

// Files only, as the POSIX count is of descriptors: threads the code starts on first use (the
// writer's workers) are handles too, and stay by design.
std::optional<int> open_handles() {
    static const std::optional<USHORT> file_type = file_object_type();
    if (!file_type) return std::nullopt;
    int files = 0;
    for (const extended_handle_entry& entry : handles_of_this_process())
        if (entry.object_type == *file_type) ++files;
    return files;
}

}  // namespace inundra::testing

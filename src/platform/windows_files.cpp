// The file-system services on Windows; the interface is files.h. Every path goes through the
// wide (UTF-16) calls, converted from the UTF-8 the rest of the code speaks.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace inundra::platform {
namespace {

// Invalid UTF-8 is refused rather than converted: with flags 0 the system puts U+FFFD in
// place of each bad sequence, so two different byte strings could name the same file.
constexpr DWORD conversion_flags = MB_ERR_INVALID_CHARS;

struct wide_path {
    std::wstring text;
    std::string problem;  // why there is no text
};

wide_path to_wide(const std::string& utf8) {
    wide_path wide;
    const int units = MultiByteToWideChar(CP_UTF8, conversion_flags, utf8.c_str(), -1, nullptr, 0);
    if (units == 0) {
        wide.problem =
            "MultiByteToWideChar (查询大小) 失败，错误码: " + std::to_string(GetLastError());
        return wide;
    }
    wide.text.resize(static_cast<std::size_t>(units));
    if (MultiByteToWideChar(CP_UTF8, conversion_flags, utf8.c_str(), -1, wide.text.data(), units) ==
        0) {
        wide.problem = "MultiByteToWideChar (转换) 失败，错误码: " + std::to_string(GetLastError());
        wide.text.clear();
        return wide;
    }
    wide.text.pop_back();  // the count included the terminating NUL
    return wide;
}

// For names read back from the system and for messages, which are valid UTF-16.
std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int units = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

// The system's own text for an error, in the user's language.
std::string system_reason(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(error);
    return to_utf8(message);
}

// Owns one handle and closes it on every way out.
class owned_handle {
   public:
    explicit owned_handle(HANDLE handle) : handle_(handle) {}
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    ~owned_handle() {
        if (valid()) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

   private:
    HANDLE handle_;
};

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The entry a path names itself, a link included, never what a link names. Without
// FILE_SHARE_DELETE no one else can rename or delete it while it is held; and Windows will not
// rename a folder while something below it is open, so the handles held from the top of a
// removal down pin every path built below it.
HANDLE open_entry(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// The normalised full path of what the handle is open on; empty when the system cannot say.
std::wstring final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // too small: the length asked for includes the terminator
    }
}

std::wstring child_path(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
    return folder + L"\\" + name;
}

// Whether two full paths name the same entry: the same folder, as the system spells it, and
// the same name but for letter case, which Windows ignores in file names (a caller may have
// written "output" for "Output").
bool same_entry(const std::wstring& a, const std::wstring& b) {
    const std::size_t a_name = a.find_last_of(L'\\') + 1;  // 0 without a separator
    const std::size_t b_name = b.find_last_of(L'\\') + 1;
    return a_name == b_name && a.compare(0, a_name, b, 0, b_name) == 0 &&
           CompareStringOrdinal(a.c_str() + a_name, -1, b.c_str() + b_name, -1, TRUE) == CSTR_EQUAL;
}

// Whether the handle is on the entry its path names, judged by the full path the system gives
// for it. Wine opens the target of a link made on Linux whatever the flags ask, so the handle
// then has the target's path, and every removal through it or through the link's path would
// remove the target. Where the system cannot tell the path, its link attributes are trusted.
bool held_as_itself(HANDLE entry, const std::wstring& expected_final_path) {
    if (expected_final_path.empty()) return true;
    const std::wstring held = final_path(entry);
    return held.empty() || same_entry(held, expected_final_path);
}

// Enough to read an entry's attributes, list it when it is a folder, and delete it.
constexpr DWORD removal_access = DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY;

constexpr const char* unremovable_link_reason =
    "a link this system cannot remove without removing what it points to";

// Removes the entry the handle is open on, when the handle closes.
bool delete_when_closed(HANDLE entry) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

struct removal_walk {
    tree_removal& result;

    bool stuck(const std::string& entry_path, const std::string& reason) {
        result.left_behind = entry_path;
        result.reason = reason;
        return false;
    }
    bool stuck(const std::string& entry_path, DWORD error) {
        return stuck(entry_path, system_reason(error));
    }

    // Removes what the held folder holds: first its names, read through the handle so that
    // they are this folder's whatever its path names meanwhile, then each entry in turn.
    bool remove_contents(HANDLE folder, const std::wstring& folder_path,
                         const std::wstring& folder_final, const std::string& folder_utf8) {
        std::vector<std::wstring> names;
        std::vector<std::uint64_t> buffer(1 << 13);  // 64 KiB, aligned as the entries need
        for (;;) {
            if (!GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(),
                                              static_cast<DWORD>(buffer.size() * 8))) {
                const DWORD error = GetLastError();
                if (error == ERROR_NO_MORE_FILES) break;
                return stuck(folder_utf8, error);
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
            for (;;) {
                const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
                const std::wstring_view name(entry->FileName,
                                             entry->FileNameLength / sizeof(wchar_t));
                if (name != L"." && name != L"..") names.emplace_back(name);
                if (entry->NextEntryOffset == 0) break;
                bytes += entry->NextEntryOffset;
            }
        }
        for (const std::wstring& name : names) {
            const std::wstring expected =
                folder_final.empty() ? std::wstring() : child_path(folder_final, name);
            if (!remove_entry(child_path(folder_path, name), expected,
                              folder_utf8 + "/" + to_utf8(name)))
                return false;
        }
        return true;
    }

    // A link, whatever it points to, is removed as a link; a folder after its contents.
    bool remove_entry(const std::wstring& path, const std::wstring& expected_final,
                      const std::string& path_utf8) {
        owned_handle entry(open_entry(path, removal_access));
        if (!entry.valid()) {
            const DWORD error = GetLastError();
            return is_missing(error) || stuck(path_utf8, error);
        }
        if (!held_as_itself(entry.get(), expected_final))
            return stuck(path_utf8, unremovable_link_reason);
        FILE_ATTRIBUTE_TAG_INFO info;
        if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info))
            return stuck(path_utf8, GetLastError());
        const bool link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link &&
            !remove_contents(entry.get(), path, expected_final, path_utf8))
            return false;
        return delete_when_closed(entry.get()) || stuck(path_utf8, GetLastError());
    }
};

// The full path the entry `path` has when it is no link: its folder's, then its name.
std::wstring expected_final_path(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? L"." : path.substr(0, separator);
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    if (name.empty() || name == L"." || name == L"..") return {};
    owned_handle parent(CreateFileW(folder.empty() ? L"\\" : folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.valid()) return {};
    const std::wstring parent_final = final_path(parent.get());
    return parent_final.empty() ? std::wstring() : child_path(parent_final, name);
}

}  // namespace

std::optional<std::string> native_path_problem(const std::string& path) {
    wide_path wide = to_wide(path);
    if (!wide.problem.empty()) return std::move(wide.problem);
    return std::nullopt;
}

bool path_exists(const std::string& path) {
    const wide_path wide = to_wide(path);
    return wide.problem.empty() && GetFileAttributesW(wide.text.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool make_directory(const std::string& path) {
    const wide_path wide = to_wide(path);
    return wide.problem.empty() && CreateDirectoryW(wide.text.c_str(), nullptr) != 0;
}

tree_removal remove_directory_tree(const std::string& path) {
    tree_removal result;
    removal_walk walk{result};
    const wide_path wide = to_wide(path);
    if (!wide.problem.empty()) {
        walk.stuck(path, wide.problem);
        return result;
    }
    const std::wstring expected_final = expected_final_path(wide.text);
    owned_handle top(open_entry(wide.text, removal_access));
    if (!top.valid()) {
        walk.stuck(path, GetLastError());
        return result;
    }
    if (!held_as_itself(top.get(), expected_final)) {
        walk.stuck(path, unremovable_link_reason);
        return result;
    }
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(top.get(), FileAttributeTagInfo, &info, sizeof info)) {
        walk.stuck(path, GetLastError());
        return result;
    }
    // When `path` itself is a link, it goes as a link and what it points to stays.
    const bool link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link) {
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            walk.stuck(path, ERROR_DIRECTORY);
            return result;
        }
        // The folder as the system spells it: the paths of the entries below start so.
        const std::wstring top_final = final_path(top.get());
        if (!walk.remove_contents(top.get(), wide.text, top_final, path)) return result;
    }
    result.removed = delete_when_closed(top.get());
    if (!result.removed) walk.stuck(path, GetLastError());
    return result;
}

bool read_file(const std::string& path, std::string& content, std::string& reason,
               std::size_t limit) {
    const wide_path wide = to_wide(path);
    if (!wide.problem.empty()) {
        reason = wide.problem;
        return false;
    }
    owned_handle file(CreateFileW(wide.text.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        reason = system_reason(GetLastError());
        return false;
    }
    content.clear();
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        content.reserve(std::min(limit, static_cast<std::size_t>(size.QuadPart)));
    char buffer[1 << 16];
    while (content.size() < limit) {
        DWORD count = 0;
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - content.size()));
        if (!ReadFile(file.get(), buffer, wanted, &count, nullptr)) {
            reason = system_reason(GetLastError());
            return false;
        }
        if (count == 0) return true;
        content.append(buffer, count);
    }
    return true;
}

replacement_file::replacement_file(const std::string& path, std::string what)
    : path_(path), what_(std::move(what)) {
    const wide_path wide = to_wide(path);
    if (!wide.problem.empty()) fail(wide.problem);
    // A name in the same folder, so the final move stays within one volume.
    const std::size_t separator = path.find_last_of("\\/");
    const std::string folder =
        separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    for (unsigned attempt = 0;; ++attempt) {
        temporary_path_ = folder + "." + name + ".partial-" +
                          std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        const wide_path temporary = to_wide(temporary_path_);
        HANDLE handle = CreateFileW(temporary.text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            native_handle_ = reinterpret_cast<std::intptr_t>(handle);
            return;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
            temporary_path_.clear();  // nothing was created
            fail(system_reason(error));
        }
    }
}

replacement_file::~replacement_file() {
    if (native_handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_handle_));
    if (!committed_ && !temporary_path_.empty()) DeleteFileW(to_wide(temporary_path_).text.c_str());
}

void replacement_file::fail(const std::string& reason) {
    throw std::runtime_error("cannot write " + what_ + " '" + path_ + "': " + reason);
}

void replacement_file::write(std::string_view text) {
    // Windows text files end lines in "\r\n". A "\n" already after "\r", in this text or at the
    // end of the last, stays as it is, so copied text with Windows line ends keeps them.
    std::string converted;
    converted.reserve(text.size() +
                      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (const char c : text) {
        if (c == '\n' && !after_carriage_return_) converted += '\r';
        converted += c;
        after_carriage_return_ = c == '\r';
    }
    const char* next = converted.data();
    std::size_t left = converted.size();
    while (left > 0) {
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(native_handle_), next, chunk, &count, nullptr))
            fail(system_reason(GetLastError()));
        next += count;
        left -= count;
    }
}

void replacement_file::commit() {
    HANDLE handle = reinterpret_cast<HANDLE>(native_handle_);
    native_handle_ = -1;
    if (!CloseHandle(handle)) fail(system_reason(GetLastError()));
    const std::wstring target = to_wide(path_).text;
    if (!MoveFileExW(to_wide(temporary_path_).text.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool held_file = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                               attributes != INVALID_FILE_ATTRIBUTES &&
                               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        fail(
            system_reason(error) +
            (held_file ? " (another program may have the file open; close it and run again)" : ""));
    }
    committed_ = true;
}

}  // namespace inundra::platform

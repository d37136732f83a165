// The file-system services on Windows; the interface is files.h. Every path goes through the
// wide (UTF-16) calls, converted from the UTF-8 the rest of the code speaks; what a held folder
// holds is opened, renamed and removed relative to its handle (ntdll's NtCreateFile).
#include <windows.h>
// After <windows.h>, which it needs.
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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

// The native calls answer in NTSTATUS; messages and tests speak the Win32 codes.
DWORD win32_error(NTSTATUS status) { return RtlNtStatusToDosError(status); }

// Owns one handle and closes it on every way out.
class owned_handle {
   public:
    explicit owned_handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    owned_handle(owned_handle&& other) noexcept : handle_(other.release()) {}
    owned_handle& operator=(owned_handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~owned_handle() { reset(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Hands the handle to an owner that will close it itself.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

   private:
    HANDLE handle_;
};

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

HANDLE handle_of(const folder_handle& folder) { return reinterpret_cast<HANDLE>(folder.native()); }

// Without FILE_SHARE_DELETE, no one can rename or delete what is held while it is held.
constexpr ULONG share_all_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Enough to make and open entries relative to a held folder; no right to list it is needed.
constexpr ACCESS_MASK held_folder_access = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Enough to read an entry's attributes, list it when it is a folder, and delete it.
constexpr ACCESS_MASK removal_access =
    DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

struct opened {
    owned_handle handle;
    DWORD error = ERROR_SUCCESS;  // when there is no handle
};

// Opens or makes `name` in the folder itself, relative to its handle, as openat does: nothing
// done to the folder's path or the folders above it can send the call elsewhere. Letter case
// is ignored, as in every Windows path. `name` is one name: NT names have no "." or "..".
opened open_in(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
               ULONG disposition, ULONG options) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<wchar_t*>(name.c_str());
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status_block;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status_block,
                                         nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    opened result;
    if (NT_SUCCESS(status)) {
        result.handle.reset(handle);
    } else {
        result.error = win32_error(status);
    }
    return result;
}

// The system's full name of what the handle is open on, an NT path (\Device\HarddiskVolume1\...;
// Wine's \??\C:\...) however long; empty when the system cannot say. GetFinalPathNameByHandle
// would give a Win32 path, but Wine's fails on any longer than MAX_PATH.
std::wstring full_name(HANDLE handle) {
    std::vector<std::uint64_t> buffer(128);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status =
            NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                          static_cast<ULONG>(buffer.size() * sizeof buffer[0]), &needed);
        if (NT_SUCCESS(status)) {
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
        }
        const std::size_t wanted = needed / sizeof buffer[0] + 1;
        if (wanted <= buffer.size()) return {};  // any other failure
        buffer.resize(wanted);
    }
}

std::wstring child_path(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return {};
    if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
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

// The full name of the entry the handle is on when that is the entry `expected` names itself;
// nothing when it is not. Wine opens the target of a link made on Linux whatever the flags ask,
// so the handle then has the target's name, and every removal through it would remove the
// target. Where the system cannot tell a name, the link attributes are trusted.
std::optional<std::wstring> held_as_itself(HANDLE entry, const std::wstring& expected) {
    std::wstring held = full_name(entry);
    if (held.empty()) return expected;
    if (!expected.empty() && !same_entry(held, expected)) return std::nullopt;
    return held;
}

constexpr const char* unremovable_link_reason =
    "a link this system cannot remove without removing what it points to";
constexpr const char* followed_link_reason = "a link, which is not followed";
constexpr const char* other_file_system_reason = "on another file system";
constexpr const char* moved_reason = "moved while it was being emptied";

// What a removal needs to know of an entry: its kind, and which file it is. The volume's serial
// number and the file's index name it whatever its path, so that a folder opened again can be
// checked to be the very one left.
struct entry_status {
    DWORD attributes = 0;
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool is_folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool same_file(const entry_status& other) const {
        return volume == other.volume && index == other.index;
    }
};

bool status_of(HANDLE entry, entry_status& status) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) return false;
    status.attributes = info.dwFileAttributes;
    status.volume = info.dwVolumeSerialNumber;
    status.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Removes the entry the handle is open on, when the handle closes.
bool delete_when_closed(HANDLE entry) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Removal of one tree as a walk with its own stack: one level per folder entered, of which only
// the deepest few hold handles. A level whose handle was given up is opened again by the name
// the system gives its child's folder, and taken only if it is still the very folder left (same
// volume and file index): a folder moved meanwhile (Wine lets a folder move while a handle below
// it is open) stops the removal instead of sending it elsewhere.
class tree_walk {
   public:
    tree_walk(HANDLE parent, std::string parent_path, const interrupt_check& check)
        : parent_(parent), parent_path_(std::move(parent_path)), check_(check) {}

    tree_removal remove(const std::string& name) {
        const wide_path wide = to_wide(name);
        if (!wide.problem.empty()) return stuck_at(name, wide.problem);
        opened top = open_in(parent_, wide.text, removal_access, share_all_but_delete, FILE_OPEN,
                             FILE_OPEN_REPARSE_POINT);
        if (!top.handle.valid()) return stuck_at(name, top.error);
        const std::optional<std::wstring> top_name =
            held_as_itself(top.handle.get(), child_path(full_name(parent_), wide.text));
        if (!top_name) return stuck_at(name, unremovable_link_reason);
        entry_status status;
        if (!status_of(top.handle.get(), status)) return stuck_at(name, GetLastError());
        // A link is removed as a link and its target stays; anything else is no folder.
        if (status.is_link()) {
            if (!delete_when_closed(top.handle.get())) return stuck_at(name, GetLastError());
            return {true, {}, {}};
        }
        if (!status.is_folder()) return stuck_at(name, ERROR_DIRECTORY);
        volume_ = status.volume;
        levels_.push_back({std::move(top.handle), {}, false, status, wide.text, *top_name});
        return walk();
    }

   private:
    // Levels deeper than this many from the bottom give their handles up.
    static constexpr std::size_t open_levels = 16;

    struct level {
        owned_handle folder;                // invalid once given up
        std::vector<std::wstring> pending;  // names listed and not yet removed
        bool listed_to_the_end;
        entry_status status;
        std::wstring name;       // in the level above, or in the parent folder for the first
        std::wstring full_name;  // as the system gives it, while the handle is held
    };

    tree_removal walk() {
        for (;;) {
            if (check_) check_();
            level& here = levels_.back();
            if (here.pending.empty() && !here.listed_to_the_end && !list_more(here))
                return stuck_at_level(levels_.size(), GetLastError());
            if (here.pending.empty()) {
                if (!leave_emptied_level()) return result_;
                if (levels_.empty()) return {true, {}, {}};
                continue;
            }
            const std::wstring name = std::move(here.pending.back());
            here.pending.pop_back();
            if (!remove_entry(here, name)) return result_;
        }
    }

    // The next names of the level's listing, read through its handle so that they are this
    // folder's whatever its path names meanwhile. A handle opened afresh lists from the start.
    bool list_more(level& here) {
        if (listing_.empty()) listing_.resize(1 << 13);  // 64 KiB, aligned as the entries need
        if (!GetFileInformationByHandleEx(here.folder.get(), FileIdBothDirectoryInfo,
                                          listing_.data(),
                                          static_cast<DWORD>(listing_.size() * 8))) {
            if (GetLastError() != ERROR_NO_MORE_FILES) return false;
            here.listed_to_the_end = true;
            return true;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(listing_.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") here.pending.emplace_back(name);
            if (entry->NextEntryOffset == 0) break;
            bytes += entry->NextEntryOffset;
        }
        // Taken from the back: reversed, they go in the listing's order.
        std::reverse(here.pending.begin(), here.pending.end());
        return true;
    }

    // Removes a file or link at once, or enters a folder, which later steps empty and remove.
    bool remove_entry(level& here, const std::wstring& name) {
        opened child = open_in(here.folder.get(), name, removal_access, share_all_but_delete,
                               FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (!child.handle.valid()) return is_missing(child.error) || stuck(name, child.error);
        std::optional<std::wstring> child_name =
            held_as_itself(child.handle.get(), child_path(here.full_name, name));
        if (!child_name) return stuck(name, unremovable_link_reason);
        entry_status status;
        if (!status_of(child.handle.get(), status)) return stuck(name, GetLastError());
        // A link, a junction or a volume's mount point is removed as a link, never entered.
        if (!status.is_folder() || status.is_link())
            return delete_when_closed(child.handle.get()) || stuck(name, GetLastError());
        if (status.volume != volume_) return stuck(name, other_file_system_reason);
        levels_.push_back(
            {std::move(child.handle), {}, false, status, name, std::move(*child_name)});
        if (levels_.size() > open_levels) {
            level& given_up = levels_[levels_.size() - 1 - open_levels];
            given_up.folder.reset();
            given_up.pending.clear();
            given_up.listed_to_the_end = false;
            given_up.full_name.clear();
        }
        return true;
    }

    // The deepest level has no entries left: remove it, opening the level above again first
    // when its handle was given up.
    bool leave_emptied_level() {
        level emptied = std::move(levels_.back());
        levels_.pop_back();
        if (!levels_.empty() && !levels_.back().folder.valid() &&
            !reopen_from_child(levels_.back(), emptied.folder.get()))
            return false;
        if (delete_when_closed(emptied.folder.get())) return true;  // gone as `emptied` goes
        const DWORD error = GetLastError();
        levels_.push_back(std::move(emptied));  // so that the message names it
        stuck_at_level(levels_.size(), error);
        return false;
    }

    bool reopen_from_child(level& up, HANDLE child) {
        const std::wstring child_name = full_name(child);
        const std::size_t separator = child_name.find_last_of(L'\\');
        if (separator == std::wstring::npos) {
            stuck_at_level(levels_.size(), "the system does not say where it is");
            return false;
        }
        const std::wstring name = child_name.substr(0, separator);
        opened reopened = open_in(nullptr, name, removal_access, share_all_but_delete, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
        if (!reopened.handle.valid()) {
            // Nothing there any more: the folder went elsewhere while the walk was below it.
            stuck_at_level(levels_.size(), is_missing(reopened.error)
                                               ? moved_reason
                                               : system_reason(reopened.error));
            return false;
        }
        owned_handle folder = std::move(reopened.handle);
        entry_status status;
        if (!status_of(folder.get(), status)) {
            stuck_at_level(levels_.size(), GetLastError());
            return false;
        }
        if (!status.same_file(up.status)) {
            stuck_at_level(levels_.size(), moved_reason);
            return false;
        }
        up.folder = std::move(folder);
        up.full_name = name;
        return true;
    }

    // The path of the entry `name` below the first `depth` levels, for the message.
    std::string path_below(std::size_t depth, const std::wstring& name) const {
        std::string path = parent_path_;
        for (std::size_t k = 0; k <= depth; ++k) {
            path += '/';
            path += to_utf8(k < depth ? std::wstring_view(levels_[k].name) : name);
        }
        return path;
    }

    tree_removal stuck_at(const std::string& name, DWORD error) {
        return stuck_at(name, system_reason(error));
    }
    tree_removal stuck_at(const std::string& name, const std::string& reason) {
        return {false, parent_path_ + "/" + name, reason};
    }
    tree_removal stuck_at_level(std::size_t depth, DWORD error) {
        return stuck_at_level(depth, system_reason(error));
    }
    tree_removal stuck_at_level(std::size_t depth, const std::string& reason) {
        result_ = {false, path_below(depth - 1, levels_[depth - 1].name), reason};
        return result_;
    }
    bool stuck(const std::wstring& name, DWORD error) { return stuck(name, system_reason(error)); }
    bool stuck(const std::wstring& name, const std::string& reason) {
        result_ = {false, path_below(levels_.size(), name), reason};
        return false;
    }

    HANDLE parent_;
    std::string parent_path_;
    const interrupt_check& check_;
    DWORD volume_ = 0;
    std::vector<level> levels_;
    std::vector<std::uint64_t> listing_;  // one buffer for every level's listing
    tree_removal result_;
};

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

bool read_file(const std::string& path, std::string& content, std::string& reason,
               const read_options& options) {
    const wide_path wide = to_wide(path);
    if (!wide.problem.empty()) {
        reason = wide.problem;
        return false;
    }
    // A folder opens only with backup semantics: then it can be refused by name. Nothing here
    // waits to open: a named pipe whose instances are all taken fails at once.
    owned_handle file(CreateFileW(
        wide.text.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        options.regular_files_only ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        reason = system_reason(GetLastError());
        return false;
    }
    // A pipe or a device (NUL, the console) would make the reads wait, or never end.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool on_disk =
        GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info);
    if (options.regular_files_only &&
        (!on_disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        reason = on_disk ? "is a folder" : "not a regular file";
        return false;
    }
    content.clear();
    const std::uint64_t size =
        on_disk ? (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow : 0;
    if (size > 0 && !options.enough)
        content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(options.limit, size)));
    // Pieces are small when the caller stops early: it wants the start of the file only.
    char buffer[1 << 16];
    const std::size_t piece = options.enough ? 4096 : sizeof buffer;
    bool more_may_follow = false;
    while (content.size() < options.limit) {
        // No signal breaks a read off on Windows: a Ctrl-C pending is taken between pieces of a
        // file longer than one.
        if (more_may_follow && options.on_interrupt) options.on_interrupt();
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(piece, options.limit - content.size()));
        if (!ReadFile(file.get(), buffer, wanted, &count, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) return true;  // a pipe's writer closed its end
            reason = system_reason(error);
            return false;
        }
        if (count == 0) return true;
        content.append(buffer, count);
        if (options.enough && options.enough(content)) return true;
        more_may_follow = count == wanted;
    }
    return true;
}

std::optional<folder_handle> folder_handle::open(const std::string& path, std::string& reason) {
    const wide_path wide = to_wide(path);
    if (!wide.problem.empty()) {
        reason = wide.problem;
        return std::nullopt;
    }
    // Links on the way are followed: the caller chose the path.
    owned_handle folder(CreateFileW(wide.text.c_str(), held_folder_access, share_all_but_delete,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) {
        reason = system_reason(GetLastError());
        return std::nullopt;
    }
    entry_status status;
    if (!status_of(folder.get(), status)) {
        reason = system_reason(GetLastError());
        return std::nullopt;
    }
    if (!status.is_folder()) {
        reason = system_reason(ERROR_DIRECTORY);
        return std::nullopt;
    }
    return folder_handle(reinterpret_cast<std::intptr_t>(folder.release()), path);
}

folder_handle::folder_handle(folder_handle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

folder_handle& folder_handle::operator=(folder_handle&& other) noexcept {
    if (this != &other) {
        if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = std::exchange(other.native_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

folder_handle::~folder_handle() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

bool folder_handle::has_entry(const std::string& name) const {
    const wide_path wide = to_wide(name);
    if (!wide.problem.empty()) return false;
    const opened entry = open_in(handle_of(*this), wide.text, FILE_READ_ATTRIBUTES, share_all,
                                 FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    // An entry that cannot be opened (in use, not allowed, being deleted) is there all the same.
    return entry.handle.valid() || !(is_missing(entry.error) || entry.error == ERROR_INVALID_NAME);
}

bool folder_handle::make_folder(const std::string& name, std::string& reason) const {
    const wide_path wide = to_wide(name);
    if (!wide.problem.empty()) {
        reason = wide.problem;
        return false;
    }
    const opened folder = open_in(handle_of(*this), wide.text, FILE_LIST_DIRECTORY, share_all,
                                  FILE_CREATE, FILE_DIRECTORY_FILE);
    if (folder.handle.valid()) return true;
    reason = system_reason(folder.error);
    return false;
}

std::optional<folder_handle> folder_handle::open_folder(const std::string& name,
                                                        std::string& reason) const {
    const wide_path wide = to_wide(name);
    if (!wide.problem.empty()) {
        reason = wide.problem;
        return std::nullopt;
    }
    opened folder = open_in(handle_of(*this), wide.text, held_folder_access, share_all_but_delete,
                            FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    if (!folder.handle.valid()) {
        reason = system_reason(folder.error);
        return std::nullopt;
    }
    entry_status status;
    if (!status_of(folder.handle.get(), status)) {
        reason = system_reason(GetLastError());
        return std::nullopt;
    }
    if (status.is_link() ||
        !held_as_itself(folder.handle.get(), child_path(full_name(handle_of(*this)), wide.text))) {
        reason = followed_link_reason;
        return std::nullopt;
    }
    return folder_handle(reinterpret_cast<std::intptr_t>(folder.handle.release()),
                         path_ + "/" + name);
}

tree_removal folder_handle::remove_tree(const std::string& name,
                                        const interrupt_check& check) const {
    return tree_walk(handle_of(*this), path_, check).remove(name);
}

void fail_to_write(const std::string& what, const std::string& path, const std::string& reason) {
    throw std::runtime_error("cannot write " + what + " '" + path + "': " + reason);
}

replacement_file::replacement_file(const folder_handle& folder, const std::string& name,
                                   std::string what, file_content content)
    : folder_(folder), name_(name), what_(std::move(what)), content_(content) {
    if (const std::optional<std::string> problem = native_path_problem(name)) fail(*problem);
    for (unsigned attempt = 0;; ++attempt) {
        temporary_name_ = "." + name + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(attempt);
        // DELETE lets the handle itself rename the file into place, or remove it.
        opened file = open_in(handle_of(folder), to_wide(temporary_name_).text,
                              FILE_GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (file.handle.valid()) {
            native_handle_ = reinterpret_cast<std::intptr_t>(file.handle.release());
            return;
        }
        if ((file.error != ERROR_ALREADY_EXISTS && file.error != ERROR_FILE_EXISTS) ||
            attempt == 100) {
            temporary_name_.clear();  // nothing was created
            fail(system_reason(file.error));
        }
    }
}

replacement_file::~replacement_file() {
    if (native_handle_ == -1) return;
    HANDLE file = reinterpret_cast<HANDLE>(native_handle_);
    if (!committed_) delete_when_closed(file);
    CloseHandle(file);
}

void replacement_file::fail(const std::string& reason) {
    fail_to_write(what_, folder_.path() + "/" + name_, reason);
}

void replacement_file::write(std::string_view text) {
    // Windows text files end lines in "\r\n". A "\n" already after "\r", in this text or at the
    // end of the last, stays as it is, so copied text with Windows line ends keeps them.
    std::string converted;
    if (content_ == file_content::text) {
        converted.reserve(text.size() +
                          static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
        for (const char c : text) {
            if (c == '\n' && !after_carriage_return_) converted += '\r';
            converted += c;
            after_carriage_return_ = c == '\r';
        }
        text = converted;
    }
    const char* next = text.data();
    std::size_t left = text.size();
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
    // Renamed through its own handle to a name in the held folder, so the target is found
    // relative to that folder's handle too.
    const std::wstring target = to_wide(name_).text;
    std::vector<std::uint64_t> buffer(
        (sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t) + 7) / 8);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = handle_of(folder_);
    rename->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    IO_STATUS_BLOCK status_block;
    const NTSTATUS status =
        NtSetInformationFile(reinterpret_cast<HANDLE>(native_handle_), &status_block, rename,
                             static_cast<ULONG>(buffer.size() * 8), FileRenameInformation);
    if (!NT_SUCCESS(status)) {
        const DWORD error = win32_error(status);
        entry_status held;
        const opened existing = open_in(handle_of(folder_), target, FILE_READ_ATTRIBUTES, share_all,
                                        FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        const bool held_file = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                               existing.handle.valid() && status_of(existing.handle.get(), held) &&
                               !held.is_folder();
        fail(
            system_reason(error) +
            (held_file ? " (another program may have the file open; close it and run again)" : ""));
    }
    committed_ = true;
    HANDLE file = reinterpret_cast<HANDLE>(std::exchange(native_handle_, -1));
    if (!CloseHandle(file)) fail(system_reason(GetLastError()));
}

}  // namespace inundra::platform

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
#include "platform/tree_walk.h"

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

// The tree walk's layer (tree_walk.h) on Windows: entries are opened relative to their
// folder's handle with FILE_OPEN_REPARSE_POINT and removed through their own handles. A level
// whose handle was given up is opened again by the name the system gives its child's folder
// (Wine lets a folder move while a handle below it is open).
class windows_tree {
   public:
    using name = std::wstring;

    class folder {
       public:
        bool held() const { return handle_.valid(); }
        void give_up() {
            handle_.reset();
            pending_.clear();
            listed_to_the_end_ = false;
            full_name_.clear();
        }

       private:
        friend class windows_tree;
        owned_handle handle_;
        std::vector<std::wstring> pending_;  // names listed and not yet given out
        bool listed_to_the_end_ = false;
        entry_status status_;
        std::wstring full_name_;  // as the system gives it, while the handle is held
    };

    explicit windows_tree(HANDLE parent) : parent_(parent) {}

    tree_step open_top(const std::string& top, folder& taken, name& top_name) {
        const wide_path wide = to_wide(top);
        if (!wide.problem.empty()) return tree_step::failure(wide.problem);
        top_name = wide.text;
        opened entry = open_entry(parent_, top_name);
        if (!entry.handle.valid()) return failure(entry.error);
        entry_status status;
        const tree_step step =
            take_as_itself(entry, child_path(full_name(parent_), top_name), taken, status);
        if (step.outcome != tree_step::entered) return step;
        // A link is removed as a link and its target stays; anything else is no folder.
        if (status.is_link()) return remove_when_closed(taken);
        if (!status.is_folder()) return failure(ERROR_DIRECTORY);
        volume_ = status.volume;
        return step;
    }

    // The next names of a listing are read through the folder's handle, so that they are this
    // folder's whatever its path names meanwhile. A handle opened afresh lists from the start.
    tree_listing next_entry(folder& here, name& entry, std::string& reason) {
        while (here.pending_.empty()) {
            if (here.listed_to_the_end_) return tree_listing::end;
            if (!list_more(here)) {
                reason = system_reason(GetLastError());
                return tree_listing::failed;
            }
        }
        entry = std::move(here.pending_.back());
        here.pending_.pop_back();
        return tree_listing::entry;
    }

    tree_step enter_or_remove(folder& here, const name& entry, folder& entered) {
        opened child = open_entry(here.handle_.get(), entry);
        if (!child.handle.valid())
            return is_missing(child.error) ? tree_step{} : failure(child.error);
        entry_status status;
        const tree_step step =
            take_as_itself(child, child_path(here.full_name_, entry), entered, status);
        if (step.outcome != tree_step::entered) return step;
        // A link, a junction or a volume's mount point is removed as a link, never entered.
        if (!status.is_folder() || status.is_link()) return remove_when_closed(entered);
        if (status.volume != volume_) return {tree_step::on_other_file_system};
        return step;
    }

    tree_step reopen_parent(folder& child, folder& up) {
        const std::wstring child_name = full_name(child.handle_.get());
        const std::size_t separator = child_name.find_last_of(L'\\');
        if (separator == std::wstring::npos)
            return tree_step::failure("the system does not say where it is");
        std::wstring up_name = child_name.substr(0, separator);
        opened reopened = open_in(nullptr, up_name, removal_access, share_all_but_delete, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
        // Nothing there any more: the folder went elsewhere while the walk was below it.
        if (!reopened.handle.valid())
            return is_missing(reopened.error) ? tree_step{tree_step::moved}
                                              : failure(reopened.error);
        entry_status status;
        if (!status_of(reopened.handle.get(), status)) return failure(GetLastError());
        if (!status.same_file(up.status_)) return {tree_step::moved};
        up.handle_ = std::move(reopened.handle);
        up.full_name_ = std::move(up_name);
        return {};
    }

    // Deleted through its own handle: the folder above is not needed.
    tree_step remove_emptied(folder*, folder& emptied, const name&) {
        return remove_when_closed(emptied);
    }

    static std::string display(const name& entry) { return to_utf8(entry); }

   private:
    static tree_step failure(DWORD error) { return tree_step::failure(system_reason(error)); }

    static opened open_entry(HANDLE in, const name& entry) {
        return open_in(in, entry, removal_access, share_all_but_delete, FILE_OPEN,
                       FILE_OPEN_REPARSE_POINT);
    }

    // The entry just opened, with its status, when the handle is on the entry `expected` (its
    // full name) itself and not on what a link names.
    static tree_step take_as_itself(opened& entry, const std::wstring& expected, folder& taken,
                                    entry_status& status) {
        std::optional<std::wstring> held = held_as_itself(entry.handle.get(), expected);
        if (!held) return tree_step::failure(unremovable_link_reason);
        if (!status_of(entry.handle.get(), status)) return failure(GetLastError());
        taken.handle_ = std::move(entry.handle);
        taken.status_ = status;
        taken.full_name_ = std::move(*held);
        return {tree_step::entered};
    }

    // The entry goes when its handle closes, which it does now.
    static tree_step remove_when_closed(folder& entry) {
        if (!delete_when_closed(entry.handle_.get())) return failure(GetLastError());
        entry.handle_.reset();
        return {};
    }

    bool list_more(folder& here) {
        if (listing_.empty()) listing_.resize(1 << 13);  // 64 KiB, aligned as the entries need
        if (!GetFileInformationByHandleEx(here.handle_.get(), FileIdBothDirectoryInfo,
                                          listing_.data(),
                                          static_cast<DWORD>(listing_.size() * 8))) {
            if (GetLastError() != ERROR_NO_MORE_FILES) return false;
            here.listed_to_the_end_ = true;
            return true;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(listing_.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view listed(entry->FileName,
                                           entry->FileNameLength / sizeof(wchar_t));
            if (listed != L"." && listed != L"..") here.pending_.emplace_back(listed);
            if (entry->NextEntryOffset == 0) break;
            bytes += entry->NextEntryOffset;
        }
        // Taken from the back: reversed, they go in the listing's order.
        std::reverse(here.pending_.begin(), here.pending_.end());
        return true;
    }

    HANDLE parent_;
    DWORD volume_ = 0;                    // the top's: no other is entered
    std::vector<std::uint64_t> listing_;  // one buffer for every level's listing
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
    windows_tree system(handle_of(*this));
    return tree_walk<windows_tree>(system, path_, check).remove(name);
}

// The lock is a handle on the folder with the right to add files to it (FILE_ADD_FILE, which
// is FILE_WRITE_DATA), shared with everyone but those who ask for that right: every holder asks
// for it, and the system refuses the second while the first handle is open. Ordinary opens
// (Explorer, a run's own handles) ask for no such right on a folder and share it, so only
// holders are kept out, and no file appears in the case to be left behind by a killed run.
folder_lock::folder_lock(const folder_handle& folder) {
    // No name relative to the held handle: the very folder held, whatever its path names now.
    opened lock = open_in(handle_of(folder), L"", FILE_ADD_FILE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (lock.handle.valid()) {
        native_ = reinterpret_cast<std::intptr_t>(lock.handle.release());
        state_ = state::held;
    } else if (lock.error == ERROR_SHARING_VIOLATION) {
        state_ = state::held_elsewhere;
    } else {
        reason_ = system_reason(lock.error);
    }
}

folder_lock::~folder_lock() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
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

void replacement_file::write(const std::string_view* pieces, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) write(pieces[k]);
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

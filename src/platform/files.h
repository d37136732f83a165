// The file-system services the run needs, behind one interface so that the rest of the code
// has no platform branches. POSIX: posix_files.cpp; Windows: windows_files.cpp. Paths are UTF-8
// strings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace inundra::platform {

// Called while a file operation waits or works long (a read a signal interrupted, each entry of
// a tree being removed); throws to stop the operation, which cleans up on its way out.
using interrupt_check = std::function<void()>;

// Where file names are not UTF-8 (Windows), every path is converted first; this returns the
// message that says why `path` cannot be, or nothing when it can.
std::optional<std::string> native_path_problem(const std::string& path);

// Whether the path names any entry, a dangling link included.
bool path_exists(const std::string& path);

struct read_options {
    std::size_t limit = SIZE_MAX;  // read at most this many bytes
    // Refuse FIFOs, devices and folders (reason given) instead of waiting on them.
    bool regular_files_only = false;
    // Stop as soon as this says the content read so far is enough.
    std::function<bool(std::string_view)> enough;
    interrupt_check on_interrupt;
};

// The content of a file as `options` ask; false with the system's reason when it cannot be
// read.
bool read_file(const std::string& path, std::string& content, std::string& reason,
               const read_options& options = {});

struct tree_removal {
    bool removed = false;     // the entry and everything below it are gone
    std::string left_behind;  // otherwise: the entry that could not be removed
    std::string reason;       // and why
};

// A folder held open. What is made, replaced or removed in it goes through the handle, so
// nothing done to its path meanwhile (a rename, a link put in its place) can send it elsewhere.
class folder_handle {
   public:
    // The folder `path` names, links on the way followed (the caller chose the path); nothing,
    // with the system's reason, when it cannot be opened as a folder.
    static std::optional<folder_handle> open(const std::string& path, std::string& reason);

    folder_handle(folder_handle&& other) noexcept;
    folder_handle& operator=(folder_handle&& other) noexcept;
    folder_handle(const folder_handle&) = delete;
    folder_handle& operator=(const folder_handle&) = delete;
    ~folder_handle();

    // The folder's path as it was opened, for messages.
    const std::string& path() const { return path_; }

    // Whether the folder holds an entry of that name, a dangling link included.
    bool has_entry(const std::string& name) const;
    // Makes the folder `name` in this one; false with the system's reason when it cannot.
    bool make_folder(const std::string& name, std::string& reason) const;
    // The folder `name` in this one, never through a link.
    std::optional<folder_handle> open_folder(const std::string& name, std::string& reason) const;

    // Removes the entry `name` with everything below it, depth first, with bounded stack and a
    // bounded number of open handles however deep the tree. Never follows a link (a link is
    // removed as a link, even if the tree changes meanwhile) and never enters a folder on
    // another file system or mount. Stops at the first entry it cannot remove, leaving that
    // entry, the entries not yet visited and the folders above them. `check` is called for
    // every entry and may throw to stop the removal at once.
    tree_removal remove_tree(const std::string& name, const interrupt_check& check) const;

    std::intptr_t native() const { return native_; }

   private:
    folder_handle(std::intptr_t native, std::string path)
        : native_(native), path_(std::move(path)) {}

    std::intptr_t native_;  // a descriptor or a HANDLE, by platform
    std::string path_;
};

// A folder held against every other holder while the object lives: other processes, other
// threads of this one, other paths to the same folder (a link, a bind mount). The system lets
// go when the process ends, however it ends, so nothing is left to clean up. Advisory: only
// those who ask for the lock are kept out.
class folder_lock {
   public:
    enum class state {
        held,
        held_elsewhere,  // another holder has it
        not_held,        // the file system or the system's rights give no such lock: see reason()
    };

    explicit folder_lock(const folder_handle& folder);
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock();

    state outcome() const { return state_; }
    const std::string& reason() const { return reason_; }

   private:
    std::intptr_t native_ = -1;  // a descriptor or a HANDLE, by platform
    state state_ = state::not_held;
    std::string reason_;
};

// Throws std::runtime_error "cannot write <what> '<path>': <reason>", the error of every failed
// write.
[[noreturn]] void fail_to_write(const std::string& what, const std::string& path,
                                const std::string& reason);

// What a replacement_file holds: text, whose lines end as the platform's text files end them, or
// bytes written as they are (a binary grid, where a byte 0x0A is no line end).
enum class file_content { text, binary };

// A file written under a temporary name in `folder` and renamed over `name` only by commit(), so
// that `name` never holds a partial file. Unless committed, the temporary is removed when the
// object goes, whatever the way out. Errors throw as fail_to_write() does, with the folder's path
// and the name. In text, lines end in "\n"; where the platform's text files end lines otherwise
// (Windows: "\r\n"), write() converts them, leaving a "\r\n" as it is.
class replacement_file {
   public:
    replacement_file(const folder_handle& folder, const std::string& name, std::string what,
                     file_content content = file_content::text);
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();

    void write(std::string_view text);
    // Writes `count` pieces one after the other, in as few system calls as the platform allows:
    // each call costs the file system more than the bytes of a block of text.
    void write(const std::string_view* pieces, std::size_t count);
    void commit();

   private:
    [[noreturn]] void fail(const std::string& reason);

    const folder_handle& folder_;
    std::string name_;
    std::string what_;
    std::string temporary_name_;
    // Read only where text lines end in "\r\n" (Windows).
    [[maybe_unused]] file_content content_;
    std::intptr_t native_handle_ = -1;  // a descriptor or a HANDLE, by platform
    bool committed_ = false;
    // Where lines end in "\r\n": the last byte was '\r'.
    [[maybe_unused]] bool after_carriage_return_ = false;
};

}  // namespace inundra::platform

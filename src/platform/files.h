// The file-system services the run needs, behind one interface so that the rest of the code
// has no platform branches. POSIX: posix_files.cpp; Windows: windows_files.cpp. Paths are UTF-8
// strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inundra::platform {

// Where file names are not UTF-8 (Windows), every path is converted first; this returns the
// message that says why `path` cannot be, or nothing when it can.
std::optional<std::string> native_path_problem(const std::string& path);

// Whether the path names any entry, a dangling link included.
bool path_exists(const std::string& path);

// Creates one folder whose parent exists; false when it cannot.
bool make_directory(const std::string& path);

struct tree_removal {
    bool removed = false;     // `path` and everything below it are gone
    std::string left_behind;  // otherwise: the entry that could not be removed
    std::string reason;       // and why
};

// Removes `path` with everything below it, depth first. Stops at the first entry it cannot
// remove, leaving that entry, the entries not yet visited and `path` itself. Never follows a
// link: a link is removed as a link, `path` included, even if the tree changes meanwhile.
tree_removal remove_directory_tree(const std::string& path);

// The content of a file, or its first `limit` bytes; false with the system's reason when it
// cannot be read.
bool read_file(const std::string& path, std::string& content, std::string& reason,
               std::size_t limit = SIZE_MAX);

// A text file written under a temporary name beside `path` and renamed over `path` only by
// commit(), so that `path` never holds a partial file. Unless committed, the temporary is
// removed when the object goes, whatever the way out. Errors throw std::runtime_error
// "cannot write <what> '<path>': <reason>". Lines end in "\n"; where the platform's text files
// end lines otherwise (Windows: "\r\n"), write() converts them, leaving a "\r\n" as it is.
class replacement_file {
   public:
    replacement_file(const std::string& path, std::string what);
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();

    void write(std::string_view text);
    void commit();

   private:
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string what_;
    std::string temporary_path_;
    std::intptr_t native_handle_ = -1;  // a descriptor or a HANDLE, by platform
    bool committed_ = false;
    bool after_carriage_return_ = false;  // where lines end in "\r\n": the last byte was '\r'
};

}  // namespace inundra::platform

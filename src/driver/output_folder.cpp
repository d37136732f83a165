#include "driver/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace inundra {
namespace {

constexpr int open_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool remove_folder_contents(int folder_fd);

// Removes one entry of an open folder. Every step goes through the folder's descriptor and
// opens subfolders with O_NOFOLLOW, so an entry swapped for a link is at worst unlinked.
bool remove_entry(int folder_fd, const char* name) {
    struct stat status;
    if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(folder_fd, name, 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR) return false;  // became a folder since the look
    }
    int child_fd = ::openat(folder_fd, name, open_folder_flags);
    if (child_fd < 0) {
        // A link or file now stands where the folder was: remove that, never what it names.
        if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(folder_fd, name, 0) == 0;
        return errno == ENOENT;
    }
    bool emptied = remove_folder_contents(child_fd);
    ::close(child_fd);
    return emptied && (::unlinkat(folder_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool remove_folder_contents(int folder_fd) {
    int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return false;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return false;
    }
    bool removed_all = true;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (!remove_entry(folder_fd, name)) {
            removed_all = false;
            break;
        }
    }
    ::closedir(listing);
    return removed_all;
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void clear_directory(const std::string& path, console& io) {
    if (!path_exists(path)) {
        say(io.out, "Directory not exists: " + path);
        return;
    }
    remove_directory_tree(path);
}

bool remove_directory_tree(const std::string& path) {
    int folder_fd = ::open(path.c_str(), open_folder_flags);
    if (folder_fd < 0) {
        // `path` itself is a link: remove the link and leave what it points to.
        struct stat status;
        if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(path.c_str(), &status) == 0 &&
            S_ISLNK(status.st_mode))
            return ::unlink(path.c_str()) == 0;
        return false;
    }
    bool emptied = remove_folder_contents(folder_fd);
    ::close(folder_fd);
    return emptied && ::rmdir(path.c_str()) == 0;
}

void create_output_folder(const std::string& output_dir, console& io) {
    if (path_exists(output_dir)) {
        say(io.out, "?? Directory already exists.");
        return;
    }
    say(io.out, "Creating: " + output_dir);
    if (::mkdir(output_dir.c_str(), 0777) != 0) say(io.err, "? Failed to create directory.");
    else say(io.out, "? Directory created.");
}

}  // namespace inundra

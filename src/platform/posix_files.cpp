// The file-system services on POSIX systems; the interface is files.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"

namespace inundra::platform {
namespace {

constexpr int open_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor and closes it on every way out.
class owned_descriptor {
   public:
    explicit owned_descriptor(int descriptor) : descriptor_(descriptor) {}
    owned_descriptor(const owned_descriptor&) = delete;
    owned_descriptor& operator=(const owned_descriptor&) = delete;
    ~owned_descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Hands the descriptor to an owner that will close it itself.
    int release() {
        int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

   private:
    int descriptor_;
};

struct directory_closer {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using owned_listing = std::unique_ptr<DIR, directory_closer>;

std::string system_reason(int error) { return std::strerror(error); }

bool remove_folder_contents(int folder_fd, const std::string& folder_path, tree_removal& result);

// Removes one entry of an open folder. Every step goes through the folder's descriptor and
// opens subfolders with O_NOFOLLOW, so an entry swapped for a link is at worst unlinked.
bool remove_entry(int folder_fd, const std::string& folder_path, const char* name,
                  tree_removal& result) {
    const std::string entry_path = folder_path + "/" + name;
    auto stuck = [&](int error) {
        result.left_behind = entry_path;
        result.reason = system_reason(error);
        return false;
    };
    struct stat status;
    if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || stuck(errno);
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(folder_fd, name, 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR) return stuck(errno);  // else it became a folder since the look
    }
    owned_descriptor child(::openat(folder_fd, name, open_folder_flags));
    if (!child.valid()) {
        // A link or file now stands where the folder was: remove that, never what it names.
        if (errno == ELOOP || errno == ENOTDIR)
            return ::unlinkat(folder_fd, name, 0) == 0 || stuck(errno);
        return errno == ENOENT || stuck(errno);
    }
    if (!remove_folder_contents(child.get(), entry_path, result)) return false;
    return ::unlinkat(folder_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT || stuck(errno);
}

bool remove_folder_contents(int folder_fd, const std::string& folder_path, tree_removal& result) {
    owned_descriptor listing_fd(::dup(folder_fd));
    if (!listing_fd.valid()) {
        result.left_behind = folder_path;
        result.reason = system_reason(errno);
        return false;
    }
    owned_listing listing(::fdopendir(listing_fd.get()));
    if (!listing) {
        result.left_behind = folder_path;
        result.reason = system_reason(errno);
        return false;
    }
    listing_fd.release();  // closedir closes it now
    while (const dirent* entry = ::readdir(listing.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (!remove_entry(folder_fd, folder_path, name, result)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> native_path_problem(const std::string&) { return std::nullopt; }

bool path_exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

bool make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

tree_removal remove_directory_tree(const std::string& path) {
    tree_removal result;
    owned_descriptor folder(::open(path.c_str(), open_folder_flags));
    if (!folder.valid()) {
        const int error = errno;
        // `path` itself is a link: remove the link and leave what it points to.
        struct stat status;
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &status) == 0 &&
            S_ISLNK(status.st_mode)) {
            result.removed = ::unlink(path.c_str()) == 0;
            if (!result.removed) result.reason = system_reason(errno);
        } else {
            result.reason = system_reason(error);
        }
        if (!result.removed) result.left_behind = path;
        return result;
    }
    if (!remove_folder_contents(folder.get(), path, result)) return result;
    result.removed = ::rmdir(path.c_str()) == 0;
    if (!result.removed) {
        result.left_behind = path;
        result.reason = system_reason(errno);
    }
    return result;
}

bool read_file(const std::string& path, std::string& content, std::string& reason,
               std::size_t limit) {
    owned_descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        reason = system_reason(errno);
        return false;
    }
    content.clear();
    struct stat status;
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        content.reserve(std::min(limit, static_cast<std::size_t>(status.st_size)));
    char buffer[1 << 16];
    while (content.size() < limit) {
        ssize_t count = ::read(file.get(), buffer, std::min(sizeof buffer, limit - content.size()));
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            reason = system_reason(errno);
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

replacement_file::replacement_file(const std::string& path, std::string what)
    : path_(path), what_(std::move(what)) {
    // A name in the same folder, so the final rename stays within one file system.
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (unsigned attempt = 0;; ++attempt) {
        temporary_path_ = folder + "." + name + ".partial-" + std::to_string(::getpid()) + "-" +
                          std::to_string(attempt);
        int descriptor =
            ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            native_handle_ = descriptor;
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            temporary_path_.clear();  // nothing was created
            fail(system_reason(errno));
        }
    }
}

replacement_file::~replacement_file() {
    if (native_handle_ >= 0) ::close(static_cast<int>(native_handle_));
    if (!committed_ && !temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

void replacement_file::fail(const std::string& reason) {
    throw std::runtime_error("cannot write " + what_ + " '" + path_ + "': " + reason);
}

void replacement_file::write(std::string_view text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t count = ::write(static_cast<int>(native_handle_), next, left);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(system_reason(errno));
        }
        next += count;
        left -= static_cast<std::size_t>(count);
    }
}

void replacement_file::commit() {
    const int descriptor = static_cast<int>(native_handle_);
    native_handle_ = -1;
    if (::close(descriptor) != 0) fail(system_reason(errno));
    if (std::rename(temporary_path_.c_str(), path_.c_str()) != 0) fail(system_reason(errno));
    committed_ = true;
}

}  // namespace inundra::platform

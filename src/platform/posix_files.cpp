// The file-system services on POSIX systems; the interface is files.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace inundra::platform {
namespace {

// Where the system has it, a folder opened only to work in needs no read permission.
#ifdef O_PATH
constexpr int held_folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int held_folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr int listed_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor and closes it on every way out.
class owned_descriptor {
   public:
    explicit owned_descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    owned_descriptor(owned_descriptor&& other) noexcept : descriptor_(other.release()) {}
    owned_descriptor& operator=(owned_descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~owned_descriptor() { reset(); }
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Hands the descriptor to an owner that will close it itself.
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset(int descriptor = -1) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = descriptor;
    }

   private:
    int descriptor_;
};

struct directory_closer {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using owned_listing = std::unique_ptr<DIR, directory_closer>;

std::string system_reason(int error) { return std::strerror(error); }

int descriptor_of(const folder_handle& folder) { return static_cast<int>(folder.native()); }

// What the tree removal needs to know of an entry: its kind, and which mount it is on. The
// mount's identity tells a bind mount of the same file system apart, which the device number
// does not; where the system cannot give it, the device number stands in.
struct entry_status {
    mode_t mode = 0;
    uint64_t mount = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

bool status_of(int folder, const char* name, entry_status& status) {
#if defined(STATX_MNT_ID) && defined(SYS_statx)
    // Through syscall(): glibc's wrapper would make the module ask for glibc 2.28, and the
    // wheel's systems start at 2.17.
    struct statx extended;
    if (::syscall(SYS_statx, folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH,
                  STATX_TYPE | STATX_INO | STATX_MNT_ID, &extended) == 0) {
        status.mode = extended.stx_mode;
        status.device = makedev(extended.stx_dev_major, extended.stx_dev_minor);
        status.inode = extended.stx_ino;
        status.mount = (extended.stx_mask & STATX_MNT_ID) ? extended.stx_mnt_id : status.device;
        return true;
    }
    if (errno != ENOSYS) return false;
#endif
    struct stat plain;
    if (::fstatat(folder, name, &plain, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0) return false;
    status.mode = plain.st_mode;
    status.device = plain.st_dev;
    status.inode = plain.st_ino;
    status.mount = plain.st_dev;
    return true;
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removal of one tree as a walk with its own stack: one level per folder entered, of which only
// the deepest few hold descriptors. A level whose descriptor was given up is opened again from
// its child through "..", and taken only if it is still the very folder left (same device and
// inode): a folder moved meanwhile stops the removal instead of sending it elsewhere.
class tree_walk {
   public:
    tree_walk(int parent, std::string parent_path, const interrupt_check& check)
        : parent_(parent), parent_path_(std::move(parent_path)), check_(check) {}

    tree_removal remove(const std::string& name) {
        entry_status status;
        if (!status_of(parent_, name.c_str(), status)) return stuck_at(name, errno);
        if (!S_ISDIR(status.mode)) {
            // A link is removed as a link and its target stays; anything else is no folder.
            if (!S_ISLNK(status.mode)) return stuck_at(name, ENOTDIR);
            if (::unlinkat(parent_, name.c_str(), 0) != 0) return stuck_at(name, errno);
            return {true, {}, {}};
        }
        owned_descriptor top(::openat(parent_, name.c_str(), listed_folder_flags));
        if (!top.valid()) return stuck_at(name, errno);
        if (!status_of(top.get(), "", status)) return stuck_at(name, errno);
        mount_ = status.mount;
        levels_.push_back({std::move(top), nullptr, status.device, status.inode, name});
        return walk();
    }

   private:
    // Levels deeper than this many from the bottom give their descriptors up.
    static constexpr std::size_t open_levels = 16;

    struct level {
        owned_descriptor folder;  // invalid once given up
        owned_listing listing;    // opened when first read, and again after it was given up
        dev_t device;
        ino_t inode;
        std::string name;  // in the level above, or in the parent folder for the first
    };

    tree_removal walk() {
        for (;;) {
            if (check_) check_();
            level& here = levels_.back();
            if (!here.listing && !open_listing(here)) return stuck_at_level(levels_.size(), errno);
            errno = 0;
            const dirent* entry = ::readdir(here.listing.get());
            if (entry == nullptr) {
                if (errno != 0) return stuck_at_level(levels_.size(), errno);
                if (!leave_emptied_level()) return result_;
                if (levels_.empty()) return {true, {}, {}};
                continue;
            }
            if (is_dot_or_dot_dot(entry->d_name)) continue;
            if (!remove_entry(here, entry->d_name)) return result_;
        }
    }

    bool open_listing(level& here) {
        owned_descriptor copy(::dup(here.folder.get()));
        if (!copy.valid()) return false;
        here.listing.reset(::fdopendir(copy.get()));
        if (!here.listing) return false;
        copy.release();  // closedir closes it now
        return true;
    }

    // Removes a file or link at once, or enters a folder, which later steps empty and remove.
    bool remove_entry(level& here, const char* name) {
        const int folder = here.folder.get();
        entry_status status;
        if (!status_of(folder, name, status)) return errno == ENOENT || stuck(name, errno);
        if (!S_ISDIR(status.mode)) {
            if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
            if (errno != EISDIR) return stuck(name, errno);  // else it became a folder since
        }
        if (status.mount != mount_) return stuck(name, "on another file system");
        owned_descriptor child(::openat(folder, name, listed_folder_flags));
        if (!child.valid()) {
            // A link or file now stands where the folder was: remove that, never what it names.
            if (errno == ELOOP || errno == ENOTDIR)
                return ::unlinkat(folder, name, 0) == 0 || stuck(name, errno);
            return errno == ENOENT || stuck(name, errno);
        }
        if (!status_of(child.get(), "", status)) return stuck(name, errno);
        if (status.mount != mount_) return stuck(name, "on another file system");
        levels_.push_back({std::move(child), nullptr, status.device, status.inode, name});
        if (levels_.size() > open_levels) {
            level& given_up = levels_[levels_.size() - 1 - open_levels];
            given_up.listing.reset();
            given_up.folder.reset();
        }
        return true;
    }

    // The deepest level has no entries left: remove it from the level above, opening that again
    // through ".." when its descriptor was given up.
    bool leave_emptied_level() {
        level emptied = std::move(levels_.back());
        levels_.pop_back();
        emptied.listing.reset();
        int above = parent_;
        if (!levels_.empty()) {
            level& up = levels_.back();
            if (!up.folder.valid() && !reopen_through_parent_link(up, emptied.folder.get()))
                return false;
            above = up.folder.get();
        }
        if (::unlinkat(above, emptied.name.c_str(), AT_REMOVEDIR) == 0) return true;
        levels_.push_back(std::move(emptied));  // so that the message names it
        stuck_at_level(levels_.size(), errno);
        return false;
    }

    bool reopen_through_parent_link(level& up, int child) {
        owned_descriptor folder(::openat(child, "..", listed_folder_flags));
        entry_status status;
        if (!folder.valid() || !status_of(folder.get(), "", status)) {
            stuck_at_level(levels_.size(), errno);
            return false;
        }
        if (status.device != up.device || status.inode != up.inode) {
            stuck_at_level(levels_.size(), "moved while it was being emptied");
            return false;
        }
        up.folder = std::move(folder);
        return true;
    }

    // The path of the entry `name` below the first `depth` levels, for the message.
    std::string path_below(std::size_t depth, const std::string& name) const {
        std::string path = parent_path_;
        for (std::size_t k = 0; k < depth; ++k) path += "/" + levels_[k].name;
        return path + "/" + name;
    }

    tree_removal stuck_at(const std::string& name, int error) {
        return {false, parent_path_ + "/" + name, system_reason(error)};
    }
    tree_removal stuck_at_level(std::size_t depth, int error) {
        return stuck_at_level(depth, system_reason(error));
    }
    tree_removal stuck_at_level(std::size_t depth, const std::string& reason) {
        const std::string& name = levels_[depth - 1].name;
        result_ = {false, path_below(depth - 1, name), reason};
        return result_;
    }
    bool stuck(const char* name, int error) { return stuck(name, system_reason(error)); }
    bool stuck(const char* name, const std::string& reason) {
        result_ = {false, path_below(levels_.size(), name), reason};
        return false;
    }

    int parent_;
    std::string parent_path_;
    const interrupt_check& check_;
    uint64_t mount_ = 0;
    std::vector<level> levels_;
    tree_removal result_;
};

// Reads at most `wanted` bytes; a signal's interruption is offered to `on_interrupt`, which may
// throw to stop, and is otherwise read through.
ssize_t read_some(int descriptor, char* buffer, std::size_t wanted,
                  const interrupt_check& on_interrupt) {
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, wanted);
        if (count >= 0 || errno != EINTR) return count;
        if (on_interrupt) on_interrupt();
    }
}

}  // namespace

std::optional<std::string> native_path_problem(const std::string&) { return std::nullopt; }

bool path_exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

bool read_file(const std::string& path, std::string& content, std::string& reason,
               const read_options& options) {
    // Opening a FIFO waits for its writer; where only regular files are wanted, it must not.
    const int flags = O_RDONLY | O_CLOEXEC | (options.regular_files_only ? O_NONBLOCK : 0);
    owned_descriptor file;
    for (;;) {
        file.reset(::open(path.c_str(), flags));
        if (file.valid() || errno != EINTR) break;
        if (options.on_interrupt) options.on_interrupt();
    }
    if (!file.valid()) {
        reason = system_reason(errno);
        return false;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        reason = system_reason(errno);
        return false;
    }
    if (options.regular_files_only && !S_ISREG(status.st_mode)) {
        reason = S_ISDIR(status.st_mode) ? system_reason(EISDIR) : "not a regular file";
        return false;
    }
    content.clear();
    if (S_ISREG(status.st_mode) && status.st_size > 0 && !options.enough)
        content.reserve(std::min(options.limit, static_cast<std::size_t>(status.st_size)));
    // Pieces are small when the caller stops early: it wants the start of the file only.
    char buffer[1 << 16];
    const std::size_t piece = options.enough ? 4096 : sizeof buffer;
    while (content.size() < options.limit) {
        const ssize_t count =
            read_some(file.get(), buffer, std::min(piece, options.limit - content.size()),
                      options.on_interrupt);
        if (count == 0) return true;
        if (count < 0) {
            reason = system_reason(errno);
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        if (options.enough && options.enough(content)) return true;
    }
    return true;
}

std::optional<folder_handle> folder_handle::open(const std::string& path, std::string& reason) {
    const int descriptor = ::open(path.c_str(), held_folder_flags);
    if (descriptor < 0) {
        reason = system_reason(errno);
        return std::nullopt;
    }
    return folder_handle(descriptor, path);
}

folder_handle::folder_handle(folder_handle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

folder_handle& folder_handle::operator=(folder_handle&& other) noexcept {
    if (this != &other) {
        if (native_ >= 0) ::close(static_cast<int>(native_));
        native_ = std::exchange(other.native_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

folder_handle::~folder_handle() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

bool folder_handle::has_entry(const std::string& name) const {
    struct stat status;
    return ::fstatat(descriptor_of(*this), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool folder_handle::make_folder(const std::string& name, std::string& reason) const {
    if (::mkdirat(descriptor_of(*this), name.c_str(), 0777) == 0) return true;
    reason = system_reason(errno);
    return false;
}

std::optional<folder_handle> folder_handle::open_folder(const std::string& name,
                                                        std::string& reason) const {
    const int descriptor =
        ::openat(descriptor_of(*this), name.c_str(), held_folder_flags | O_NOFOLLOW);
    if (descriptor < 0) {
        reason = system_reason(errno);
        return std::nullopt;
    }
    return folder_handle(descriptor, path_ + "/" + name);
}

tree_removal folder_handle::remove_tree(const std::string& name,
                                        const interrupt_check& check) const {
    return tree_walk(descriptor_of(*this), path_, check).remove(name);
}

void fail_to_write(const std::string& what, const std::string& path, const std::string& reason) {
    throw std::runtime_error("cannot write " + what + " '" + path + "': " + reason);
}

replacement_file::replacement_file(const folder_handle& folder, const std::string& name,
                                   std::string what, file_content content)
    : folder_(folder), name_(name), what_(std::move(what)), content_(content) {
    for (unsigned attempt = 0;; ++attempt) {
        temporary_name_ =
            "." + name + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int descriptor = ::openat(descriptor_of(folder), temporary_name_.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor >= 0) {
            native_handle_ = descriptor;
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            temporary_name_.clear();  // nothing was created
            fail(system_reason(errno));
        }
    }
}

replacement_file::~replacement_file() {
    if (native_handle_ >= 0) ::close(static_cast<int>(native_handle_));
    if (!committed_ && !temporary_name_.empty())
        ::unlinkat(descriptor_of(folder_), temporary_name_.c_str(), 0);
}

void replacement_file::fail(const std::string& reason) {
    fail_to_write(what_, folder_.path() + "/" + name_, reason);
}

void replacement_file::write(std::string_view text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t count = ::write(static_cast<int>(native_handle_), next, left);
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
    const int folder = descriptor_of(folder_);
    if (::renameat(folder, temporary_name_.c_str(), folder, name_.c_str()) != 0)
        fail(system_reason(errno));
    committed_ = true;
}

}  // namespace inundra::platform

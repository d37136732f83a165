// The file-system services on POSIX systems; the interface is files.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
#include "platform/tree_walk.h"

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

// The tree walk's layer (tree_walk.h) on POSIX: entries are looked at with lstat semantics, and
// a folder whose descriptor was given up is opened again through its child's "..".
class posix_tree {
   public:
    using name = std::string;

    class folder {
       public:
        bool held() const { return descriptor_.valid(); }
        void give_up() {
            listing_.reset();
            descriptor_.reset();
        }

       private:
        friend class posix_tree;
        owned_descriptor descriptor_;
        owned_listing listing_;  // opened when first read, and again after it was given up
        dev_t device_ = 0;
        ino_t inode_ = 0;
    };

    explicit posix_tree(int parent) : parent_(parent) {}

    tree_step open_top(const std::string& top, folder& opened, name& top_name) {
        top_name = top;
        entry_status status;
        if (!status_of(parent_, top.c_str(), status)) return failure(errno);
        if (!S_ISDIR(status.mode)) {
            // A link is removed as a link and its target stays; anything else is no folder.
            if (!S_ISLNK(status.mode)) return failure(ENOTDIR);
            if (::unlinkat(parent_, top.c_str(), 0) != 0) return failure(errno);
            return {};
        }
        opened.descriptor_.reset(::openat(parent_, top.c_str(), listed_folder_flags));
        if (!opened.held() || !take_status(opened, status)) return failure(errno);
        mount_ = status.mount;
        return {tree_step::entered};
    }

    tree_listing next_entry(folder& here, name& entry, std::string& reason) {
        if (!here.listing_ && !open_listing(here)) {
            reason = system_reason(errno);
            return tree_listing::failed;
        }
        for (;;) {
            errno = 0;
            const dirent* listed = ::readdir(here.listing_.get());
            if (listed == nullptr) {
                if (errno != 0) {
                    reason = system_reason(errno);
                    return tree_listing::failed;
                }
                here.listing_.reset();
                return tree_listing::end;
            }
            if (!is_dot_or_dot_dot(listed->d_name)) {
                entry = listed->d_name;
                return tree_listing::entry;
            }
        }
    }

    tree_step enter_or_remove(folder& here, const name& entry, folder& entered) {
        const int in = here.descriptor_.get();
        const char* child = entry.c_str();
        entry_status status;
        if (!status_of(in, child, status)) return errno == ENOENT ? tree_step{} : failure(errno);
        if (!S_ISDIR(status.mode)) {
            if (::unlinkat(in, child, 0) == 0 || errno == ENOENT) return {};
            if (errno != EISDIR) return failure(errno);  // else it became a folder since
        }
        // Checked before opening too: what is mounted there is never opened.
        if (status.mount != mount_) return {tree_step::on_other_file_system};
        entered.descriptor_.reset(::openat(in, child, listed_folder_flags));
        if (!entered.held()) {
            // A link or file now stands where the folder was: remove that, never what it names.
            if (errno == ELOOP || errno == ENOTDIR)
                return ::unlinkat(in, child, 0) == 0 ? tree_step{} : failure(errno);
            return errno == ENOENT ? tree_step{} : failure(errno);
        }
        if (!take_status(entered, status)) return failure(errno);
        if (status.mount != mount_) return {tree_step::on_other_file_system};
        return {tree_step::entered};
    }

    tree_step reopen_parent(folder& child, folder& up) {
        owned_descriptor reopened(::openat(child.descriptor_.get(), "..", listed_folder_flags));
        entry_status status;
        if (!reopened.valid() || !status_of(reopened.get(), "", status)) return failure(errno);
        if (status.device != up.device_ || status.inode != up.inode_) return {tree_step::moved};
        up.descriptor_ = std::move(reopened);
        return {};
    }

    tree_step remove_emptied(folder* above, folder&, const name& emptied) {
        const int in = above != nullptr ? above->descriptor_.get() : parent_;
        if (::unlinkat(in, emptied.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
        return {};
    }

    static const std::string& display(const name& entry) { return entry; }

   private:
    static tree_step failure(int error) { return tree_step::failure(system_reason(error)); }

    // The status of a folder just opened, and which file it is.
    static bool take_status(folder& opened, entry_status& status) {
        if (!status_of(opened.descriptor_.get(), "", status)) return false;
        opened.device_ = status.device;
        opened.inode_ = status.inode;
        return true;
    }

    static bool open_listing(folder& here) {
        owned_descriptor copy(::dup(here.descriptor_.get()));
        if (!copy.valid()) return false;
        here.listing_.reset(::fdopendir(copy.get()));
        if (!here.listing_) return false;
        copy.release();  // closedir closes it now
        return true;
    }

    int parent_;
    uint64_t mount_ = 0;  // the top's: no other is entered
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
    posix_tree system(descriptor_of(*this));
    return tree_walk<posix_tree>(system, path_, check).remove(name);
}

// flock rather than fcntl's record locks: a record lock belongs to the process, so it would
// not keep out a second run on another thread, and closing any descriptor of the folder would
// drop it. A flock belongs to one open of the folder, and reaches it through any path.
folder_lock::folder_lock(const folder_handle& folder) {
    // The held descriptor may be an O_PATH one, which takes no lock; "." through it is the very
    // folder held, whatever its path names now.
    const int descriptor = ::openat(descriptor_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        reason_ = system_reason(errno);
        return;
    }
    native_ = descriptor;
    int result;
    do result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        state_ = state::held;
    } else if (errno == EWOULDBLOCK) {
        state_ = state::held_elsewhere;
    } else {  // a file system without such locks (some network file systems)
        reason_ = system_reason(errno);
    }
}

folder_lock::~folder_lock() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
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

void replacement_file::write(const std::string_view* pieces, std::size_t count) {
    constexpr std::size_t most_per_call = 64;  // within every system's IOV_MAX
    iovec vectors[most_per_call];
    std::size_t next = 0;     // the first piece not yet written whole
    std::size_t written = 0;  // of which this many bytes are
    while (next < count) {
        std::size_t used = 0;
        for (std::size_t k = next; k < count && used < most_per_call; ++k, ++used) {
            const std::size_t skip = k == next ? written : 0;
            vectors[used] = {const_cast<char*>(pieces[k].data()) + skip, pieces[k].size() - skip};
        }
        const ssize_t done =
            ::writev(static_cast<int>(native_handle_), vectors, static_cast<int>(used));
        if (done < 0) {
            if (errno == EINTR) continue;
            fail(system_reason(errno));
        }
        written += static_cast<std::size_t>(done);
        while (next < count && written >= pieces[next].size()) written -= pieces[next++].size();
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

#include "output_file.h"

#include "signal_cleanup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace divezedoroze {

namespace {

constexpr int max_symlink_hops = 40;
constexpr unsigned name_attempts = 100;

// Follows `path` through symlinks, even to a target that does not exist
// yet, so that replacing the file updates the link's target and keeps
// the link.
std::string follow_symlinks(std::string path) {
    for (int hop = 0; hop < max_symlink_hops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (!next.starts_with('/')) {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) {
                next.insert(0, path, 0, slash + 1);
            }
        }
        path = std::move(next);
    }
    return path;
}

// A hidden name for a temporary file beside `base`: unpredictable enough
// that two runs in one directory do not collide (O_EXCL and EEXIST settle
// any collision that remains), and never longer than a name may be, however
// long `base` is.
std::string temporary_name(const std::string& base, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(::getpid()) << 32) ^ (attempt * 0x9E3779B97F4A7C15ull);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t suffix_length = 8;
    std::string suffix;
    for (std::size_t i = 0; i < suffix_length; ++i) {
        suffix += alphabet[mix % (sizeof alphabet - 1)];
        mix /= sizeof alphabet - 1;
    }
    constexpr std::size_t longest_base = NAME_MAX - suffix_length - 2;  // "." base "." suffix
    return "." + base.substr(0, longest_base) + "." + suffix;
}

// The names a process gives its standard descriptor `fd`, and "-", the
// output's name for standard output.
bool is_alias_of(const std::string& path, int fd) {
    static const char* const streams[] = {"stdin", "stdout", "stderr"};
    const std::string number = std::to_string(fd);
    return path == std::string("/dev/") + streams[fd] || path == "/dev/fd/" + number ||
           path == "/proc/self/fd/" + number || (fd == STDOUT_FILENO && path == standard_output_name);
}

bool open_for_writing(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Errors of a sync that only say the file cannot be synced at all (a
// pipe, a character device): nothing was lost.
bool sync_meaningless(int errnum) {
    return errnum == EINVAL || errnum == EOPNOTSUPP;  // ENOTSUP is EOPNOTSUPP on Linux
}

}  // namespace

bool names_file(const std::string& path, const struct stat& file) {
    struct stat st {};
    // "-" names standard output's file, as /dev/stdout does.
    const int got = path == standard_output_name ? ::fstat(STDOUT_FILENO, &st) : ::stat(path.c_str(), &st);
    return got == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

bool names_descriptor(const std::string& path, int fd) {
    struct stat descriptor {};
    return ::fstat(fd, &descriptor) == 0 && names_file(path, descriptor);
}

OutputFile::OutputFile(Io& io, std::string path) : io_(io), path_(std::move(path)) {
    if (path_.empty()) {
        fail_open(ENOENT);
    }
    if (open_standard_descriptor()) {
        return;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            fail_open(errno);
        }
        open_replacement(follow_symlinks(path_));
        return;
    }
    const std::string destination = follow_symlinks(path_);
    // A file that cannot be named for a rename (one reached through
    // /proc/self/fd after it was deleted, say) is written in place too.
    if (!S_ISREG(st.st_mode) || !names_file(destination, st)) {
        open_in_place();
        return;
    }
    // Replacing a file takes only its directory's permission: refuse what
    // the user may not write, as writing it in place would.
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
        fail_open(errno);
    }
    replaced_ = st;
    open_replacement(destination);
}

// An output that is the file of standard output (or standard error) is
// written through that descriptor, where it stands: what the caller
// redirected it to (a pipe, a socket, a file opened for appending) gets
// the bytes, and nothing is truncated or replaced behind its back. A
// standard descriptor that is not open for writing (one that was closed
// when the run started) fails the run when the output names it.
bool OutputFile::open_standard_descriptor() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const bool alias = is_alias_of(path_, fd);
        if (!alias && (fd == STDIN_FILENO || !names_descriptor(path_, fd))) {
            continue;
        }
        if (!open_for_writing(fd)) {
            if (alias) {
                fail_open(EBADF);
            }
            continue;
        }
        fd_ = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!fd_.valid()) {
            fail_open(errno);
        }
        method_ = Method::in_place;
        through_descriptor_ = true;
        return true;
    }
    return false;
}

void OutputFile::open_in_place() {
    method_ = Method::in_place;
    fd_ = Fd(io_.openat(AT_FDCWD, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd_.valid()) {
        fail_open(errno);
    }
}

void OutputFile::open_replacement(const std::string& destination) {
    if (destination.ends_with('/')) {
        fail_open(EISDIR);
    }
    const std::size_t slash = destination.rfind('/');
    std::string dir_path = ".";
    if (slash == std::string::npos) {
        base_ = destination;
    } else {
        dir_path = slash == 0 ? std::string("/") : destination.substr(0, slash);
        base_ = destination.substr(slash + 1);
    }
    dir_ = Fd(io_.openat(AT_FDCWD, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir_.valid()) {
        fail_open(errno);
    }
    // In a sticky directory (/tmp) only the file's or the directory's owner
    // may replace the file: find that out now, not after the whole image.
    struct stat dir_status {};
    const uid_t user = ::geteuid();
    if (replaced_ && user != 0 && ::fstat(dir_.get(), &dir_status) == 0 && (dir_status.st_mode & S_ISVTX) != 0 &&
        replaced_->st_uid != user && dir_status.st_uid != user) {
        fail_open(EPERM);
    }
    if (!open_unnamed()) {
        open_named();
    }
}

// An unnamed file in the output's directory: nothing to remove if the run
// dies, even of SIGKILL. False where the system cannot make one, or cannot
// name it later.
bool OutputFile::open_unnamed() {
    // 0666 less the umask, as for any new file.
    Fd fd(io_.openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;  // the filesystem or the kernel has no unnamed files
        }
        fail_open(errno);
    }
    // It is named through /proc at commit.
    if (::access("/proc/self/fd", X_OK) != 0) {
        return false;
    }
    fd_ = std::move(fd);
    method_ = Method::unnamed;
    return true;
}

// Tries fresh temporary names until `create` makes a file under one; a
// name already taken (EEXIST) means another try. The name made is armed
// for removal by a signal. False, with errno set, when `create` fails
// otherwise or every name is taken.
bool OutputFile::take_temporary_name(const std::function<bool(const char*)>& create) {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = temporary_name(base_, attempt);
        if (create(name.c_str())) {
            temporary_ = std::move(name);
            arm_interrupt_cleanup(dir_.get(), temporary_.c_str());
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

void OutputFile::open_named() {
    method_ = Method::named;
    // No signal may come between creating the temporary file and arming
    // its removal.
    const InterruptBlock block;
    const bool created = take_temporary_name([this](const char* name) {
        fd_ = Fd(io_.openat(dir_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        return fd_.valid();
    });
    if (!created) {
        fail_open(errno);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) {
        remove_temporary();
    }
}

void OutputFile::remove_temporary() {
    if (!temporary_.empty()) {
        const InterruptBlock block;
        ::unlinkat(dir_.get(), temporary_.c_str(), 0);
        disarm_interrupt_cleanup();
        temporary_.clear();
    }
}

void OutputFile::fail_open(int errnum) const {
    throw Failure(format("*** Couldn't open output file '%s': %s\n", path_.c_str(), error_text(errnum).c_str()));
}

void OutputFile::fail_write(int errnum) const {
    throw Failure(format("*** Couldn't write output file '%s': %s\n", path_.c_str(), error_text(errnum).c_str()));
}

void OutputFile::write(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = io_.write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_write(errno);
        }
        if (n == 0) {
            fail_write(ENOSPC);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// Owner, mode and times go on after the last write: a write clears the
// set-user-ID and set-group-ID bits, and changes the times.
void OutputFile::apply_attributes() {
    struct stat st {};
    const bool regular = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (replaced_) {
        // The replacement keeps the replaced file's owner where allowed,
        // then its permission bits (a change of owner clears some).
        if (replaced_->st_uid != ::geteuid() || replaced_->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = io_.fchown(fd_.get(), replaced_->st_uid, replaced_->st_gid);
        }
        if (io_.fchmod(fd_.get(), replaced_->st_mode & 07777) != 0) {
            fail_write(errno);
        }
    }
    if (modification_time_ && regular && !through_descriptor_) {
        const struct timespec times[2] = {{static_cast<time_t>(*modification_time_), 0},
                                          {static_cast<time_t>(*modification_time_), 0}};
        if (io_.futimens(fd_.get(), times) != 0) {
            fail_write(errno);
        }
    }
}

void OutputFile::sync_file() {
    if (io_.fsync(fd_.get()) != 0 && !(method_ == Method::in_place && sync_meaningless(errno))) {
        fail_write(errno);
    }
}

// Gives the unnamed file a temporary name, through its descriptor.
void OutputFile::link_unnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    // Signals wait until the name is gone again, by rename or removal.
    const InterruptBlock block;
    const bool linked = take_temporary_name([this, &self](const char* name) {
        return io_.linkat(AT_FDCWD, self.c_str(), dir_.get(), name, AT_SYMLINK_FOLLOW) == 0;
    });
    if (!linked) {
        fail_write(errno);
    }
}

void OutputFile::commit() {
    apply_attributes();
    // On the medium before it replaces anything: after a power cut the
    // path holds the old file or the new one, whole.
    sync_file();
    if (method_ == Method::unnamed) {
        link_unnamed();
    }
    if (io_.close(fd_.release()) != 0) {
        fail_write(errno);
    }
    if (!temporary_.empty()) {
        {
            const InterruptBlock block;
            if (io_.renameat(dir_.get(), temporary_.c_str(), dir_.get(), base_.c_str()) != 0) {
                fail_write(errno);
            }
            disarm_interrupt_cleanup();
            temporary_.clear();
        }
        // The rename itself, on the medium.
        if (io_.fsync(dir_.get()) != 0 && !sync_meaningless(errno)) {
            committed_ = true;
            throw Failure(format("*** Output file '%s' is in place, but its directory could not be synced: %s\n",
                                 path_.c_str(), error_text(errno).c_str()));
        }
    }
    committed_ = true;
}

}  // namespace divezedoroze

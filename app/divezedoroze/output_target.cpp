#include "output_target.h"

#include "failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace divezedoroze {

namespace {

constexpr int max_symlink_hops = 40;

// The directory part of `path`, for a name in it ("." for a bare name).
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A symlink that the kernel's protected_symlinks refuses to follow: in a
// sticky directory anyone may write (/tmp), owned by neither the follower
// nor the directory's owner. Such a link is another user's trap.
bool untrusted_symlink(const std::string& path, const struct stat& link) {
    struct stat dir {};
    if (::stat(directory_of(path).c_str(), &dir) != 0) {
        return false;
    }
    const bool world_writable_sticky = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return world_writable_sticky && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid;
}

// Follows `path` through symlinks, even to a target that does not exist
// yet, so that replacing the file updates the link's target and keeps
// the link; refuses, as the kernel would, a link another user planted in
// a shared sticky directory.
std::string follow_symlinks(const std::string& given) {
    std::string path = given;
    for (int hop = 0; hop < max_symlink_hops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        if (untrusted_symlink(path, st)) {
            fail_output_open(given, EACCES);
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

// The names a process gives its standard descriptor `fd`, and "-", the
// output's name for standard output.
bool is_alias_of(const std::string& path, int fd) {
    static const char* const streams[] = {"stdin", "stdout", "stderr"};
    const std::string number = std::to_string(fd);
    return path == std::string("/dev/") + streams[fd] || path == "/dev/fd/" + number ||
           path == "/proc/self/fd/" + number || (fd == STDOUT_FILENO && path == standard_output_name);
}

bool names_descriptor(const std::string& path, int fd) {
    struct stat descriptor {};
    return ::fstat(fd, &descriptor) == 0 && names_file(path, descriptor);
}

bool open_for_writing(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void open_in_place(Io& io, const std::string& path, OutputTarget& target) {
    target.kind = OutputTarget::Kind::in_place;
    target.fd = Fd(io.openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!target.fd.valid()) {
        fail_output_open(path, errno);
    }
}

// The directory a replacement goes in, and its name there.
void open_directory(Io& io, const std::string& path, const std::string& destination, OutputTarget& target) {
    if (destination.ends_with('/')) {
        fail_output_open(path, EISDIR);
    }
    const std::size_t slash = destination.rfind('/');
    target.base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    target.kind = OutputTarget::Kind::replacement;
    target.dir = Fd(io.openat(AT_FDCWD, directory_of(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!target.dir.valid()) {
        fail_output_open(path, errno);
    }
}

// In a sticky directory (/tmp) only the file's or the directory's owner
// may replace the file: found out now, not after the whole image.
void check_sticky_directory(const std::string& path, const OutputTarget& target) {
    struct stat dir_status {};
    const uid_t user = ::geteuid();
    if (user != 0 && ::fstat(target.dir.get(), &dir_status) == 0 && (dir_status.st_mode & S_ISVTX) != 0 &&
        target.replaced->st_uid != user && dir_status.st_uid != user) {
        fail_output_open(path, EPERM);
    }
}

}  // namespace

int standard_descriptor_named(const std::string& path) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_alias_of(path, fd) || (fd != STDIN_FILENO && names_descriptor(path, fd))) {
            return fd;
        }
    }
    return -1;
}

bool names_file(const std::string& path, const struct stat& file) {
    struct stat st {};
    // "-" names standard output's file, as /dev/stdout does.
    const int got = path == standard_output_name ? ::fstat(STDOUT_FILENO, &st) : ::stat(path.c_str(), &st);
    return got == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

void fail_output_open(const std::string& path, int errnum) {
    throw Failure(format("*** Couldn't open output file '%s': %s\n", path.c_str(), error_text(errnum).c_str()));
}

OutputTarget choose_output_target(Io& io, const std::string& path) {
    OutputTarget target;
    if (path.empty()) {
        fail_output_open(path, ENOENT);
    }
    // A standard descriptor that is not open for writing (one that was
    // closed when the run started) fails the run when the output is one of
    // its names; the same file under another name is written as any file.
    const int standard = standard_descriptor_named(path);
    if (standard >= 0 && open_for_writing(standard)) {
        target.kind = OutputTarget::Kind::descriptor;
        target.fd = Fd(::fcntl(standard, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!target.fd.valid()) {
            fail_output_open(path, errno);
        }
        return target;
    }
    if (standard >= 0 && is_alias_of(path, standard)) {
        fail_output_open(path, EBADF);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            fail_output_open(path, errno);
        }
        open_directory(io, path, follow_symlinks(path), target);
        return target;
    }
    const std::string destination = follow_symlinks(path);
    // A file that cannot be named for a rename (one reached through
    // /proc/self/fd after it was deleted, say) is written in place too.
    if (!S_ISREG(st.st_mode) || !names_file(destination, st)) {
        open_in_place(io, path, target);
        return target;
    }
    // Replacing a file takes only its directory's permission: refuse what
    // the user may not write, as writing it in place would.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        fail_output_open(path, errno);
    }
    target.replaced = st;
    open_directory(io, path, destination, target);
    check_sticky_directory(path, target);
    return target;
}

}  // namespace divezedoroze

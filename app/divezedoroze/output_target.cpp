#include "output_target.h"

#include "failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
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

// A symlink that the kernel's protected_symlinks refuses to follow, in the
// directory `dir` that holds it: in a sticky directory anyone may write
// (/tmp), owned by neither the follower nor the directory's owner. Such a
// link is another user's trap.
bool untrusted_symlink(const struct stat& dir, const struct stat& link) {
    const bool world_writable_sticky = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return world_writable_sticky && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid;
}

// The parts of a path, without the empty ones (of "//" and a trailing
// "/") and "." (the same directory).
std::deque<std::string> parts_of(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        begin = end + 1;
    }
    return parts;
}

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Follows every symlink in `given`, one part at a time, in a directory
// part as in the last part, and the last even to a target that does not
// exist yet (so that replacing the file updates the link's target and
// keeps the link). A link another user planted in a shared sticky
// directory is refused wherever it stands, as the kernel's
// protected_symlinks refuses it when it is on. Returns the path with each
// link met replaced by its target; a part that does not exist ends the
// walk, the rest kept as given, for the open that follows to fail on.
std::string follow_symlinks(const std::string& given) {
    std::deque<std::string> rest = parts_of(given);
    std::string done = given.starts_with('/') ? "/" : "";  // no link in it
    int hops = 0;
    while (!rest.empty()) {
        const std::string candidate = joined(done, rest.front());
        rest.pop_front();
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            done = candidate;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = candidate;
            continue;
        }
        struct stat dir {};
        if (++hops > max_symlink_hops || ::stat(done.empty() ? "." : done.c_str(), &dir) != 0) {
            fail_output_open(given, hops > max_symlink_hops ? ELOOP : errno);
        }
        if (untrusted_symlink(dir, st)) {
            fail_output_open(given, EACCES);
        }
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            fail_output_open(given, length < 0 ? errno : ENAMETOOLONG);
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        // The target's parts take the link's place, read from the link's
        // directory or from the root.
        std::deque<std::string> parts = parts_of(next);
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (next.starts_with('/')) {
            done.assign(1, '/');  // not = "/", which g++ 12 takes for an overlapping copy (-Wrestrict)
        }
    }
    for (const std::string& part : rest) {
        done = joined(done, part);
    }
    return done.empty() ? std::string(".") : done;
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

// The directory a replacement goes in, and its name there. The directory
// is opened only as a place (O_PATH): one the user may write but not read
// (a drop box, 0733) will do, as it does for cp. Its path has no link left
// in it (follow_symlinks resolved them), and none is followed: a part that
// became a link since fails the open.
void open_directory(Io& io, const std::string& path, const std::string& destination, OutputTarget& target) {
    if (path.ends_with('/') || destination.ends_with('/')) {
        fail_output_open(path, EISDIR);
    }
    const std::size_t slash = destination.rfind('/');
    target.base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    target.kind = OutputTarget::Kind::replacement;
    const std::string dir = directory_of(destination);
    constexpr int place = O_PATH | O_DIRECTORY | O_CLOEXEC;
    target.dir = Fd(io.openat(AT_FDCWD, dir.starts_with('/') ? "/" : ".", place, 0));
    for (const std::string& part : parts_of(dir)) {
        if (!target.dir.valid()) {
            break;
        }
        target.dir = Fd(io.openat(target.dir.get(), part.c_str(), place | O_NOFOLLOW, 0));
    }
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

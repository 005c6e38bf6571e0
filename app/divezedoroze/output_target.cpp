#include "output_target.h"

#include "failure.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

namespace divezedoroze {

namespace {

constexpr int max_symlink_hops = 40;

// A directory or a file held only as a place: nothing is read or written
// through it, so a drop box (writable, not readable) or a FIFO opens so
// without blocking, and a link opens as itself with O_NOFOLLOW.
constexpr int place_flags = O_PATH | O_CLOEXEC;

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

bool on_procfs(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where an output path leads, found one part at a time from a directory
// descriptor, every part opened as a place without following a link, and
// every link judged on what was opened and read from that same descriptor:
// no name is looked up twice, so a name swapped for a link between two
// steps is never followed.
class PathWalk {
public:
    PathWalk(Io& io, const std::string& path) : io_(io), path_(path) {}

    // The directory the last part is in, that part, and what is there now.
    struct End {
        Fd dir;
        std::string name;
        Fd object;  // invalid: nothing is there
        struct stat status {};
        // A file that a link in /proc names but no path reaches (deleted,
        // say): written in place, through this descriptor of it alone.
        bool unnamed = false;
    };

    End walk();

private:
    [[noreturn]] void fail(int errnum) const { fail_output_open(path_, errnum); }
    Fd open_place(int dir, const char* name, int extra = O_NOFOLLOW) const;
    struct stat status_of(int fd) const;
    std::string read_link(int link) const;

    Io& io_;
    const std::string& path_;
};

Fd PathWalk::open_place(int dir, const char* name, int extra) const {
    return Fd(io_.openat(dir, name, place_flags | extra, 0));
}

struct stat PathWalk::status_of(int fd) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail(errno);
    }
    return st;
}

// The target of the link held by the descriptor `link` (opened as itself).
std::string PathWalk::read_link(int link) const {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        fail(length < 0 ? errno : ENAMETOOLONG);
    }
    return std::string(target, static_cast<std::size_t>(length));
}

// Follows every symlink, in a directory part as in the last part, and the
// last even to a target that does not exist yet (so that replacing the
// file updates the link's target and keeps the link). A link another user
// planted in a shared sticky directory is refused wherever it stands, as
// the kernel's protected_symlinks refuses it when it is on.
PathWalk::End PathWalk::walk() {
    Fd dir = open_place(AT_FDCWD, path_.starts_with('/') ? "/" : ".", O_DIRECTORY);
    if (!dir.valid()) {
        fail(errno);
    }
    std::deque<std::string> rest = parts_of(path_);
    if (rest.empty()) {
        fail(EISDIR);  // "/" or ".": a directory
    }
    int hops = 0;
    for (;;) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        Fd object = open_place(dir.get(), name.c_str());
        if (!object.valid()) {
            if (errno == ENOENT && last) {
                return End{std::move(dir), name, Fd(), {}, false};
            }
            fail(errno);
        }
        const struct stat st = status_of(object.get());
        if (S_ISLNK(st.st_mode)) {
            if (++hops > max_symlink_hops) {
                fail(ELOOP);
            }
            if (untrusted_symlink(status_of(dir.get()), st)) {
                fail(EACCES);
            }
            const std::string target = read_link(object.get());
            // A link of /proc (a descriptor's, a process's directory) names
            // its object itself, whatever its text says: there the kernel
            // follows it. No other user can change a link there.
            if (on_procfs(dir.get()) && (!target.starts_with('/') || target.ends_with(" (deleted)"))) {
                Fd followed = open_place(dir.get(), name.c_str(), 0);
                if (!followed.valid()) {
                    fail(errno);
                }
                const struct stat followed_status = status_of(followed.get());
                if (last) {
                    return End{std::move(dir), name, std::move(followed), followed_status, true};
                }
                if (!S_ISDIR(followed_status.st_mode)) {
                    fail(ENOTDIR);
                }
                dir = std::move(followed);
                continue;
            }
            // The target's parts take the link's place, read from the
            // link's directory or from the root.
            std::deque<std::string> parts = parts_of(target);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (target.starts_with('/')) {
                dir = open_place(AT_FDCWD, "/", O_DIRECTORY);
                if (!dir.valid()) {
                    fail(errno);
                }
            }
            if (rest.empty()) {
                fail(EISDIR);  // a link to "/"
            }
            continue;
        }
        if (last) {
            return End{std::move(dir), name, std::move(object), st, false};
        }
        if (!S_ISDIR(st.st_mode)) {
            fail(ENOTDIR);
        }
        dir = std::move(object);
    }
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

// An existing file that is not replaced (a FIFO, a device), opened for
// writing where it is: by its name in the directory that was judged,
// without following a link, and only if what opens is what was judged.
// A file no name reaches is opened through its own descriptor.
void open_in_place(Io& io, const std::string& path, PathWalk::End& end, OutputTarget& target) {
    target.kind = OutputTarget::Kind::in_place;
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    if (end.unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(end.object.get());
        target.fd = Fd(io.openat(AT_FDCWD, self.c_str(), flags, 0));
    } else {
        target.fd = Fd(io.openat(end.dir.get(), end.name.c_str(), flags | O_NOFOLLOW, 0));
    }
    if (!target.fd.valid()) {
        fail_output_open(path, errno);
    }
    struct stat opened {};
    if (::fstat(target.fd.get(), &opened) != 0) {
        fail_output_open(path, errno);
    }
    if (!same_file(opened, end.status)) {
        throw Failure(
            format("*** Couldn't open output file '%s': it was replaced while it was being opened\n", path.c_str()));
    }
    // Written from its start, as a new file would be.
    if (S_ISREG(opened.st_mode) && ::ftruncate(target.fd.get(), 0) != 0) {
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
    return got == 0 && same_file(st, file);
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
    // A name for a directory ("out/") is never a file's.
    if (path.ends_with('/')) {
        fail_output_open(path, EISDIR);
    }
    PathWalk::End end = PathWalk(io, path).walk();
    if (end.object.valid() && S_ISDIR(end.status.st_mode)) {
        fail_output_open(path, EISDIR);
    }
    if (end.object.valid() && (end.unnamed || !S_ISREG(end.status.st_mode))) {
        open_in_place(io, path, end, target);
        return target;
    }
    target.kind = OutputTarget::Kind::replacement;
    target.dir = std::move(end.dir);
    target.base = end.name;
    if (end.object.valid()) {
        // Replacing a file takes only its directory's permission: refuse
        // what the user may not write, as writing it in place would.
        if (::faccessat(target.dir.get(), target.base.c_str(), W_OK, AT_EACCESS) != 0) {
            fail_output_open(path, errno);
        }
        target.replaced = end.status;
        check_sticky_directory(path, target);
    }
    return target;
}

}  // namespace divezedoroze

#include "output_target.h"

#include "failure.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>

namespace divezedoroze {

namespace {

constexpr int max_symlink_hops = 40;

// A directory or a file held only as a place: nothing is read or written
// through it, so a drop box (writable, not readable) or a FIFO opens so
// without blocking, and a link opens as itself with O_NOFOLLOW.
constexpr int place_flags = O_PATH | O_CLOEXEC;

// The part that stands for a directory named as such: a path that ends in
// "/" or "/." names no file, whatever its last name holds.
const std::string directory_itself = ".";

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A sticky directory anyone may write (/tmp), where names are shared with
// every other user.
bool shared_sticky(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// Owned by neither the user nor the directory's owner: in a shared sticky
// directory, another user's. The kernel's protected_symlinks refuses to
// follow such a link, and protected_regular to open such a file.
bool planted_by_another(const struct stat& dir, const struct stat& entry) {
    return shared_sticky(dir) && entry.st_uid != ::geteuid() && entry.st_uid != dir.st_uid;
}

// The parts of a path, without the empty ones (of "//") and "." (the same
// directory); a path that ends in "/" or "/." ends in directory_itself.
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
    if (!parts.empty() && (path.ends_with('/') || path.ends_with("/."))) {
        parts.push_back(directory_itself);
    }
    return parts;
}

bool on_procfs(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether `dir` is this process's (or this thread's) directory of open
// descriptors, where each name is a descriptor's number.
bool own_descriptor_directory(int dir) {
    struct stat held {};
    if (::fstat(dir, &held) != 0) {
        return false;
    }
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st {};
        if (::stat(own, &st) == 0 && same_file(st, held)) {
            return true;
        }
    }
    return false;
}

// The number a name of that directory stands for; -1 for none.
int descriptor_number(const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoi(name);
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
        // The descriptor of this process that the path's last link names
        // (/proc/self/fd/N, /dev/fd/N), if any: the output is that
        // descriptor's file, whatever it is.
        int descriptor = -1;
    };

    // Throws a Failure naming the path where it cannot be walked.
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
    int hops = 0;
    int descriptor = -1;
    for (;;) {
        if (rest.empty()) {
            fail(EISDIR);  // "/", ".", or a link to "/"
        }
        const bool last = rest.size() == 1;
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == directory_itself) {
            if (last) {
                fail(EISDIR);  // the directory itself was named
            }
            continue;
        }
        Fd object = open_place(dir.get(), name.c_str());
        if (!object.valid()) {
            if (errno == ENOENT && last) {
                return End{std::move(dir), name, Fd(), {}, false, descriptor};
            }
            fail(errno);
        }
        const struct stat st = status_of(object.get());
        if (S_ISLNK(st.st_mode)) {
            if (++hops > max_symlink_hops) {
                fail(ELOOP);
            }
            if (planted_by_another(status_of(dir.get()), st)) {
                fail(EACCES);
            }
            const std::string target = read_link(object.get());
            const bool in_proc = on_procfs(dir.get());
            if (last && in_proc && own_descriptor_directory(dir.get())) {
                descriptor = descriptor_number(name);
            }
            // A link of /proc (a descriptor's, a process's directory) names
            // its object itself, whatever its text says: there the kernel
            // follows it. No other user can change a link there.
            if (in_proc && (!target.starts_with('/') || target.ends_with(" (deleted)"))) {
                Fd followed = open_place(dir.get(), name.c_str(), 0);
                if (!followed.valid()) {
                    fail(errno);
                }
                const struct stat followed_status = status_of(followed.get());
                if (last) {
                    return End{std::move(dir), name, std::move(followed), followed_status, true, descriptor};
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
            continue;
        }
        if (last) {
            return End{std::move(dir), name, std::move(object), st, false, descriptor};
        }
        if (!S_ISDIR(st.st_mode)) {
            fail(ENOTDIR);
        }
        dir = std::move(object);
    }
}

// The walk of a path for a decision that writes nothing (which
// descriptor it names, whether it is a given file): what it leads to, or
// nothing where it cannot be walked, which the output's own walk reports.
std::optional<PathWalk::End> try_walk(const std::string& path) {
    try {
        return PathWalk(system_io(), path).walk();
    } catch (const Failure&) {
        return std::nullopt;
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

bool open_for_writing(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The standard descriptor a path names, and how: by one of the
// descriptor's own names (its alias, or a path whose last link is the
// descriptor's link in /proc), or as the same file by another name.
struct StandardName {
    int fd = -1;
    bool by_descriptor = false;
};

StandardName standard_name_of(const std::string& path) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_alias_of(path, fd)) {
            return {fd, true};
        }
    }
    const std::optional<PathWalk::End> end = try_walk(path);
    if (!end) {
        return {};
    }
    if (end->descriptor >= STDIN_FILENO && end->descriptor <= STDERR_FILENO) {
        return {end->descriptor, true};
    }
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO && end->object.valid(); ++fd) {
        struct stat descriptor {};
        if (::fstat(fd, &descriptor) == 0 && same_file(descriptor, end->status)) {
            return {fd, false};
        }
    }
    return {};
}

[[noreturn]] void fail_replaced_while_opened(const std::string& path) {
    throw Failure(
        format("*** Couldn't open output file '%s': it was replaced while it was being opened\n", path.c_str()));
}

// An existing file that is not replaced (a FIFO, a device), opened for
// writing where it is: by its name in the directory that was judged,
// without following a link, and only if what opens is what was judged.
// A file no name reaches is opened through its own descriptor, and not
// cut: a run that fails leaves what it did not write (OutputFile cuts
// what is left of the old file after the new one at commit).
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
        if (errno == ELOOP && !end.unnamed) {
            fail_replaced_while_opened(path);  // a link took the name
        }
        fail_output_open(path, errno);
    }
    struct stat opened {};
    if (::fstat(target.fd.get(), &opened) != 0) {
        fail_output_open(path, errno);
    }
    if (!same_file(opened, end.status)) {
        fail_replaced_while_opened(path);
    }
}

// In a sticky directory (/tmp) only the file's or the directory's owner
// may replace the file: found out now, not after the whole image. In one
// anyone may write, not even root replaces another user's file there, as
// the kernel's protected_regular would not let it open one: the image
// would take that user's ownership, and be theirs to change before it is
// flashed.
void check_sticky_directory(const std::string& path, const OutputTarget& target) {
    struct stat dir_status {};
    if (::fstat(target.dir.get(), &dir_status) != 0 || (dir_status.st_mode & S_ISVTX) == 0) {
        return;
    }
    const uid_t user = ::geteuid();
    const bool others = target.replaced->st_uid != user && dir_status.st_uid != user;
    if ((user != 0 && others) || planted_by_another(dir_status, *target.replaced)) {
        fail_output_open(path, EPERM);
    }
}

}  // namespace

int standard_descriptor_named(const std::string& path) {
    return standard_name_of(path).fd;
}

bool names_file(const std::string& path, const struct stat& file) {
    // "-" names standard output's file, as /dev/stdout does.
    if (path == standard_output_name) {
        struct stat st {};
        return ::fstat(STDOUT_FILENO, &st) == 0 && same_file(st, file);
    }
    const std::optional<PathWalk::End> end = try_walk(path);
    return end && end->object.valid() && same_file(end->status, file);
}

void fail_output_open(const std::string& path, int errnum) {
    throw Failure(format("*** Couldn't open output file '%s': %s\n", path.c_str(), error_text(errnum).c_str()));
}

OutputTarget choose_output_target(Io& io, const std::string& path) {
    OutputTarget target;
    if (path.empty()) {
        fail_output_open(path, ENOENT);
    }
    // A standard descriptor's file is written through that descriptor. One
    // not open for writing (closed when the run started, and so holding
    // /dev/null, or opened read-only) fails the run when the output is one
    // of its names; the same file under another name is written as any
    // file.
    const StandardName standard = standard_name_of(path);
    if (standard.fd >= 0 && open_for_writing(standard.fd)) {
        target.kind = OutputTarget::Kind::descriptor;
        target.fd = Fd(::fcntl(standard.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!target.fd.valid()) {
            fail_output_open(path, errno);
        }
        return target;
    }
    if (standard.fd >= 0 && standard.by_descriptor) {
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

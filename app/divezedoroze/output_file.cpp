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

// A name for a temporary file: unpredictable enough that two runs in one
// directory do not collide; O_EXCL settles any collision that remains.
std::string temporary_name(const std::string& destination, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(::getpid()) << 32) ^ (attempt * 0x9E3779B97F4A7C15ull);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += alphabet[mix % (sizeof alphabet - 1)];
        mix /= sizeof alphabet - 1;
    }
    const std::size_t slash = destination.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    return dir + "." + base + "." + suffix;
}

}  // namespace

bool names_file(const std::string& path, const struct stat& file) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

OutputFile::OutputFile(Io& io, std::string path) : io_(io), path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        const std::string destination = follow_symlinks(path_);
        // A file that cannot be named for a rename (one reached through
        // /proc/self/fd after it was deleted, say) is written in place too.
        if (!S_ISREG(st.st_mode) || !names_file(destination, st)) {
            open_in_place();
            return;
        }
        open_temporary(destination, &st);
        return;
    }
    if (errno != ENOENT) {
        fail_open(errno);
    }
    open_temporary(follow_symlinks(path_), nullptr);
}

void OutputFile::open_in_place() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        fail_open(errno);
    }
}

void OutputFile::open_temporary(const std::string& destination, const struct stat* existing) {
    if (destination.empty() || destination.ends_with('/')) {
        fail_open(EISDIR);
    }
    destination_ = destination;
    // No signal may come between creating the temporary file and arming
    // its removal.
    const InterruptBlock block;
    constexpr unsigned attempts = 100;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        std::string name = temporary_name(destination_, attempt);
        // 0666 less the umask, as for any new file.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            arm_interrupt_cleanup(temporary_.c_str());
            break;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        fail_open(errno);
    }
    if (existing != nullptr) {
        // The replacement keeps the replaced file's owner where allowed, and
        // its permission bits.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, existing->st_uid, existing->st_gid);
        }
        if (::fchmod(fd_, existing->st_mode & 07777) != 0) {
            fail_open(errno);
        }
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        io_.close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        const InterruptBlock block;
        ::unlink(temporary_.c_str());
        disarm_interrupt_cleanup();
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
        const ssize_t n = io_.write(fd_, bytes.data(), bytes.size());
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

void OutputFile::commit() {
    if (modification_time_) {
        const struct timespec times[2] = {{static_cast<time_t>(*modification_time_), 0},
                                          {static_cast<time_t>(*modification_time_), 0}};
        // A device or a pipe written in place has no time of its own to set.
        if (::futimens(fd_, times) != 0 && !temporary_.empty()) {
            fail_write(errno);
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (io_.close(fd) != 0) {
        fail_write(errno);
    }
    if (!temporary_.empty()) {
        const InterruptBlock block;
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            fail_write(errno);
        }
        disarm_interrupt_cleanup();
    }
    committed_ = true;
}

}  // namespace divezedoroze

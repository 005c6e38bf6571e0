#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace divezedoroze {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

InputFile::InputFile(Io& io, std::string path, Kind kind, const char* label)
    : io_(io), path_(std::move(path)), label_(label) {
    // A bitstream must be a regular file; opening without blocking keeps a
    // FIFO from hanging the run before that is checked. An image may come
    // through a pipe, and is opened as any reader would.
    const int nonblock = kind == Kind::regular ? O_NONBLOCK : 0;
    const bool standard_input = kind == Kind::stream && path_ == standard_input_name;
    fd_ = standard_input ? Fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1))
                         : Fd(io_.openat(AT_FDCWD, path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | nonblock, 0));
    if (!fd_.valid()) {
        fail_open(errno);
    }
    if (standard_input) {
        // Where the caller left it; a pipe has no place to go back to.
        const off_t here = ::lseek(fd_.get(), 0, SEEK_CUR);
        start_ = here > 0 ? here : 0;
    }
    if (::fstat(fd_.get(), &status_) != 0) {
        fail_open(errno);
    }
    if (kind == Kind::regular) {
        if (!S_ISREG(status_.st_mode)) {
            throw Failure(format("*** %s file '%s' is not a regular file\n", label_, path_.c_str()));
        }
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail_open(errno);
        }
    } else if (S_ISDIR(status_.st_mode)) {
        fail_open(EISDIR);
    }
    if (S_ISREG(status_.st_mode)) {
        // Read once, front to back: let the kernel read ahead further. Only
        // advice; nothing depends on it.
        [[maybe_unused]] const int ignored = ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

void InputFile::fail_open(int errnum) const {
    throw Failure::of_system(
        format("*** Couldn't open %s file '%s': %s\n", label_, path_.c_str(), error_text(errnum).c_str()), errnum);
}

std::size_t InputFile::read_block(std::span<unsigned char> buffer) {
    for (;;) {
        const ssize_t n = io_.read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw read_failure(errno);
        }
    }
}

std::optional<std::size_t> InputFile::read_whole(std::span<unsigned char> buffer) {
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            // Full: one more byte tells a file that ends here.
            unsigned char more = 0;
            if (read_block({&more, 1}) != 0) {
                return std::nullopt;
            }
            return filled;
        }
        const std::size_t got = read_block(buffer.subspan(filled));
        if (got == 0) {
            return filled;
        }
        filled += got;
    }
}

std::size_t InputFile::read_start(std::span<unsigned char> buffer) const {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::pread(fd_.get(), buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw read_failure(errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool InputFile::begins_with(std::span<const unsigned char> bytes) const {
    std::vector<unsigned char> start(bytes.size());
    return read_start(start) == start.size() && std::equal(bytes.begin(), bytes.end(), start.begin());
}

bool InputFile::is_empty() const {
    std::array<unsigned char, 1> first{};
    return status_.st_size == 0 && read_start(first) == 0;
}

void InputFile::expect_unchanged() {
    // One more byte where the file should end: a file that grew, or a
    // pseudo-file whose size says nothing, has more.
    std::array<unsigned char, 1> more{};
    const bool ended = read_block(more) == 0;
    struct stat now {};
    if (::fstat(fd_.get(), &now) != 0) {
        throw read_failure(errno);
    }
    if (!ended || now.st_size != status_.st_size || !same_time(now.st_mtim, status_.st_mtim) ||
        !same_time(now.st_ctim, status_.st_ctim)) {
        throw Failure(format("*** %s file '%s' changed while it was read\n", label_, path_.c_str()));
    }
}

// Not const: it moves the file position that every later read depends on.
bool InputFile::rewind() {  // NOLINT(readability-make-member-function-const)
    return ::lseek(fd_.get(), start_, SEEK_SET) == start_;
}

void InputFile::widen_pipe() {  // NOLINT(readability-make-member-function-const)
    // 1 MiB: what an unprivileged process may ask for by default.
    constexpr int pipe_size = 1 << 20;
    if (S_ISFIFO(status_.st_mode)) {
        [[maybe_unused]] const int ignored = ::fcntl(fd_.get(), F_SETPIPE_SZ, pipe_size);
    }
}

Failure InputFile::read_failure(int errnum) const {
    const std::string reason = errnum == 0 ? std::string("unexpected end of file") : error_text(errnum);
    return Failure::of_system(format("*** Couldn't read %s file '%s': %s\n", label_, path_.c_str(), reason.c_str()),
                              errnum);
}

}  // namespace divezedoroze

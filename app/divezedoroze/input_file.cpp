#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace divezedoroze {

namespace {

[[noreturn]] void fail_open(const std::string& path, int errnum) {
    throw Failure(format("*** Couldn't open RBF file '%s': %s\n", path.c_str(), error_text(errnum).c_str()));
}

}  // namespace

InputFile::InputFile(Io& io, std::string path, Kind kind) : io_(io), path_(std::move(path)) {
    // A bitstream must be a regular file; opening without blocking keeps a
    // FIFO from hanging the run before that is checked. An image may come
    // through a pipe, and is opened as any reader would.
    const int nonblock = kind == Kind::regular ? O_NONBLOCK : 0;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | nonblock);
    if (fd_ < 0) {
        fail_open(path_, errno);
    }
    if (::fstat(fd_, &status_) != 0) {
        fail_open(path_, errno);
    }
    if (kind == Kind::regular) {
        if (!S_ISREG(status_.st_mode)) {
            throw Failure(format("*** RBF file '%s' is not a regular file\n", path_.c_str()));
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail_open(path_, errno);
        }
    } else if (S_ISDIR(status_.st_mode)) {
        fail_open(path_, EISDIR);
    }
    if (S_ISREG(status_.st_mode)) {
        // Read once, front to back: let the kernel read ahead further. Only
        // advice; nothing depends on it.
        [[maybe_unused]] const int ignored = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        io_.close(fd_);  // read-only: nothing can be lost at close
    }
}

ssize_t InputFile::read_some(std::span<unsigned char> buffer) {
    for (;;) {
        const ssize_t n = io_.read(fd_, buffer.data(), buffer.size());
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

std::size_t InputFile::read_block(std::span<unsigned char> buffer) {
    const ssize_t n = read_some(buffer);
    if (n < 0) {
        throw read_failure(errno);
    }
    return static_cast<std::size_t>(n);
}

// Not const: it moves the file position that every later read depends on.
bool InputFile::rewind() {  // NOLINT(readability-make-member-function-const)
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

Failure InputFile::read_failure(int errnum) const {
    const std::string reason = errnum == 0 ? std::string("unexpected end of file") : error_text(errnum);
    return Failure(format("*** Couldn't read RBF file '%s': %s\n", path_.c_str(), reason.c_str()));
}

}  // namespace divezedoroze

// A file descriptor owned by one object: closed when the owner goes, on
// every path, unless it was handed on. A close whose result matters (an
// output's) is made explicitly through the Io seam before that.
#pragma once

#include <unistd.h>

#include <utility>

namespace divezedoroze {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership: the caller closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);  // nothing is lost by a close whose result no one needs
            fd_ = -1;
        }
    }

    int fd_ = -1;
};

}  // namespace divezedoroze

// The run's seam to the system for moving bytes: the file types read,
// write and close through it, so that tests can make any call fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace divezedoroze {

class Io {
public:
    Io() = default;
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;
    virtual ~Io() = default;

    // The system calls of the same names, with their results and errno.
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual int close(int fd);
};

// The plain system calls.
Io& system_io();

}  // namespace divezedoroze

// The run's seam to the system for the calls that move bytes and commit
// files: the file types make them through it, so that tests can make any
// of them fail.
#pragma once

#include <sys/stat.h>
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
    virtual int openat(int dirfd, const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual ssize_t sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count);
    virtual int close(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int futimens(int fd, const struct timespec times[2]);
    virtual int fsync(int fd);
    virtual int syncfs(int fd);
    virtual int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
    virtual int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath);
};

// The plain system calls.
Io& system_io();

}  // namespace divezedoroze

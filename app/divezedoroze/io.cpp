/*
 * Each Io method forwards its arguments unchanged to the system call of the same name, so its
 * return value and errno are the kernel's own, and a subclass can override any single call.
 * system_io hands out one function-local static Io, built on first use and shared by every caller.
 */
#include "io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstdio>

namespace divezedoroze {

int Io::openat(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}

ssize_t Io::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t Io::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

// With a non-null `offset`, the kernel reads from that offset and advances it, leaving `in_fd`'s
// own file position where it was.
ssize_t Io::sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count) {
    return ::sendfile(out_fd, in_fd, offset, count);
}

int Io::close(int fd) {
    return ::close(fd);
}

int Io::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int Io::fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}

int Io::futimens(int fd, const struct timespec times[2]) {
    return ::futimens(fd, times);
}

int Io::fsync(int fd) {
    return ::fsync(fd);
}

int Io::syncfs(int fd) {
    return ::syncfs(fd);
}

int Io::linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

int Io::renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    return ::renameat(olddirfd, oldpath, newdirfd, newpath);
}

// Every file type that takes the plain system calls shares this one instance.
Io& system_io() {
    static Io io;
    return io;
}

}  // namespace divezedoroze

#include "io.h"

#include <unistd.h>

namespace divezedoroze {

ssize_t Io::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t Io::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

int Io::close(int fd) {
    return ::close(fd);
}

Io& system_io() {
    static Io io;
    return io;
}

}  // namespace divezedoroze

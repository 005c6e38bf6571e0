#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

// A standard descriptor that is closed is taken by /dev/null, read-only,
// so that no file of the run gets its number (and diagnostics never land
// in an output), and a write to it still fails.
void occupy_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Those below are open by now, so the lowest free number is fd.
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            (void)::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    occupy_standard_descriptors();
    // Under a file size limit a write past it then fails with EFBIG and is
    // reported like any failed write, instead of killing the process.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string_view> args(argv, argv + argc);
    return divezedoroze::run(args, std::cout, std::cerr);
}

#include "run.h"
#include "signal_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>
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

// The end of a run that cannot even throw: when memory is so short that
// the exception for a failed allocation cannot be made, the C++ runtime
// ends the process here instead of aborting it.
[[noreturn]] void end_out_of_memory() noexcept {
    divezedoroze::remove_armed_file();
    static const char message[] = "*** Out of memory\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::set_terminate(end_out_of_memory);
    occupy_standard_descriptors();
    // Under a file size limit a write past it then fails with EFBIG and is
    // reported like any failed write, instead of killing the process.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        return divezedoroze::run(args, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        end_out_of_memory();
    }
}

#include "run.h"
#include "signal_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

void write_error(const char* text) {
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

// The end of a run that escaped every handler: the armed temporary file
// goes, standard output's file is cut back over what the run wrote, the
// exception is named, and the run ends with status 1 instead of an abort.
// With no exception at hand, the runtime could not allocate the one for a
// failed allocation: memory is out. Nothing here allocates.
[[noreturn]] void end_unexpectedly() noexcept {
    divezedoroze::remove_armed_file();
    divezedoroze::cut_back_armed_output();
    divezedoroze::restore_armed_terminal();
    try {
        if (const std::exception_ptr current = std::current_exception()) {
            std::rethrow_exception(current);
        }
        write_error("*** Out of memory\n");
    } catch (const std::bad_alloc&) {
        write_error("*** Out of memory\n");
    } catch (const std::exception& unexpected) {
        write_error("*** ");
        write_error(unexpected.what());
        write_error("\n");
    } catch (...) {
        write_error("*** Unexpected end of the run\n");
    }
    ::_exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::set_terminate(end_unexpectedly);
    occupy_standard_descriptors();
    // Under a file size limit a write past it then fails with EFBIG, and to
    // a pipe whose reader has gone with EPIPE; each is reported like any
    // failed write, instead of killing the process without a word.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    (void)std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        return divezedoroze::run(args, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        end_unexpectedly();
    }
}

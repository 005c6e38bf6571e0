#include "signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

namespace divezedoroze {

namespace {

constexpr std::array interrupting_signals{SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t armed = 0;
char armed_path[PATH_MAX + 1];
bool handlers_installed = false;

sigset_t interrupting_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : interrupting_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

extern "C" void remove_and_die(int sig) {
    if (armed != 0) {
        ::unlink(armed_path);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(sig, &default_action, nullptr);
    // Blocked while this handler runs; delivered, and fatal, on return.
    (void)::raise(sig);
}

void install_handlers() {
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    action.sa_mask = interrupting_set();
    for (const int sig : interrupting_signals) {
        struct sigaction previous {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(sig, &action, nullptr);
        }
    }
}

}  // namespace

InterruptBlock::InterruptBlock() {
    const sigset_t set = interrupting_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptBlock::~InterruptBlock() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void arm_interrupt_cleanup(const char* path) {
    install_handlers();
    const std::size_t length = std::strlen(path);
    if (length >= sizeof armed_path) {
        return;
    }
    std::memcpy(armed_path, path, length + 1);
    armed = 1;
}

void disarm_interrupt_cleanup() {
    armed = 0;
}

}  // namespace divezedoroze

#include "signal_cleanup.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace divezedoroze {

namespace {

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which the tool ignores so
// that a file size limit fails a write instead.
constexpr int fatal_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Each file is named by its directory's descriptor and its name there, so
// that a path of any length can be removed. Two at most: an image and its
// signature, both ready before either is renamed.
constexpr int armed_slots = 2;
volatile sig_atomic_t armed[armed_slots] = {};
int armed_dir[armed_slots] = {-1, -1};
char armed_name[armed_slots][NAME_MAX + 1];
bool handlers_installed = false;

// The regular file written where it stands, the length to cut it back to,
// and where the run's writes may have left its end.
volatile sig_atomic_t output_armed = 0;
int output_fd = -1;
off_t output_cut_to = 0;
off_t output_lowest_end = -1;
off_t output_highest_end = -1;

// The terminal whose echo is off while a passphrase is typed, and its
// settings before.
volatile sig_atomic_t terminal_armed = 0;
int terminal_fd = -1;
struct termios terminal_settings {};
struct termios terminal_quiet {};
char terminal_prompt[PATH_MAX + 64];
std::size_t terminal_prompt_length = 0;
struct sigaction continue_action_before {};

// Continued after a stop: the echo goes off again, and the prompt shows
// again, on its own line. Only in the foreground: continued in the
// background (bg, or kill %1, which continues a job to end it), a change
// of the terminal would stop the run again (SIGTTOU).
extern "C" void quiet_again(int) {
    if (terminal_armed != 0 && ::tcgetpgrp(terminal_fd) == ::getpgrp()) {
        const int saved_errno = errno;
        (void)::tcsetattr(terminal_fd, TCSANOW, &terminal_quiet);
        (void)!::write(terminal_fd, "\n", 1);
        (void)!::write(terminal_fd, terminal_prompt, terminal_prompt_length);
        errno = saved_errno;
    }
}

sigset_t covered_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : fatal_signals) {
        sigaddset(&set, sig);
    }
    // The real-time signals end the process too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
    return set;
}

extern "C" void remove_and_die(int sig) {
    remove_armed_file();
    cut_back_armed_output();
    restore_armed_terminal();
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
    action.sa_mask = covered_set();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&action.sa_mask, sig) != 1) {
            continue;
        }
        struct sigaction previous {};
        // Only a signal that would end the process: one the caller ignores
        // (nohup) stays ignored, and one it handles (a fuzzer's timer, a
        // sanitizer's fault handler) stays handled.
        const bool ends_process = ::sigaction(sig, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
                                  previous.sa_handler == SIG_DFL;
        if (ends_process) {
            ::sigaction(sig, &action, nullptr);
        }
    }
}

}  // namespace

InterruptBlock::InterruptBlock() {
    const sigset_t set = covered_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptBlock::~InterruptBlock() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int arm_interrupt_cleanup(int dir, const char* name) {
    install_handlers();
    const std::size_t length = std::strlen(name);
    if (length >= sizeof armed_name[0]) {
        return -1;
    }
    for (int slot = 0; slot < armed_slots; ++slot) {
        if (armed[slot] == 0) {
            std::memcpy(armed_name[slot], name, length + 1);
            armed_dir[slot] = dir;
            armed[slot] = 1;
            return slot;
        }
    }
    return -1;
}

void disarm_interrupt_cleanup(int slot) {
    if (slot >= 0 && slot < armed_slots) {
        armed[slot] = 0;
    }
}

void remove_armed_file() {
    for (int slot = 0; slot < armed_slots; ++slot) {
        if (armed[slot] != 0) {
            ::unlinkat(armed_dir[slot], armed_name[slot], 0);
            armed[slot] = 0;
        }
    }
}

bool cut_back_written(int fd, off_t cut_to, off_t lowest_end, off_t highest_end) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (st.st_size <= cut_to) {
        return true;
    }
    return lowest_end >= 0 && st.st_size >= lowest_end && st.st_size <= highest_end && ::ftruncate(fd, cut_to) == 0;
}

void arm_output_cut_back(int fd, off_t cut_to, off_t lowest_end, off_t highest_end) {
    install_handlers();
    output_fd = fd;
    output_cut_to = cut_to;
    output_lowest_end = lowest_end;
    output_highest_end = highest_end;
    output_armed = 1;
}

void disarm_output_cut_back() {
    output_armed = 0;
}

void cut_back_armed_output() {
    if (output_armed != 0) {
        (void)cut_back_written(output_fd, output_cut_to, output_lowest_end, output_highest_end);
        output_armed = 0;
    }
}

void arm_terminal_restore(int fd, const struct termios& settings, const struct termios& quiet, const char* prompt) {
    install_handlers();
    terminal_fd = fd;
    terminal_settings = settings;
    terminal_quiet = quiet;
    terminal_prompt_length = std::min(std::strlen(prompt), sizeof terminal_prompt);
    std::memcpy(terminal_prompt, prompt, terminal_prompt_length);
    struct sigaction action {};
    action.sa_handler = quiet_again;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, &continue_action_before);
    terminal_armed = 1;
}

void disarm_terminal_restore() {
    if (terminal_armed != 0) {
        terminal_armed = 0;
        ::sigaction(SIGCONT, &continue_action_before, nullptr);
    }
}

void restore_armed_terminal() {
    if (terminal_armed != 0) {
        terminal_armed = 0;
        // From a stopped job that is being killed (kill %1), the process
        // is in the background: the change would stop it again, with
        // SIGTTOU, rather than let it die.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTTOU, &ignore, nullptr);
        (void)::tcsetattr(terminal_fd, TCSAFLUSH, &terminal_settings);
    }
}

}  // namespace divezedoroze

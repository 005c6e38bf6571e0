// A run that a signal ends removes the named temporary file it was
// writing before it dies of the same signal, so that nothing half-written
// is left beside the output, and cuts a regular file that it was writing
// where it stands (standard output's) back to where the run began. Every
// signal whose default action ends the process is covered (SIGKILL cannot
// be, which is why a temporary file is unnamed wherever the system
// allows). Only async-signal-safe calls run in the handler.
#pragma once

#include <sys/types.h>

#include <csignal>

struct termios;

namespace divezedoroze {

// Holds off the covered signals while it lives, so that a temporary file
// is never named or removed without the handler knowing.
class InterruptBlock {
public:
    InterruptBlock();
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;
    ~InterruptBlock();

private:
    sigset_t previous_;
};

// A temporary file to remove if a signal arrives, as the descriptor of
// its directory (kept open while armed) and its name there; call with the
// signals blocked. Two may be armed at once (an image and its signature).
// Returns the slot to disarm, or -1 for a name longer than a name may be
// (it could not have been created either) or a third file: not armed.
int arm_interrupt_cleanup(int dir, const char* name);
void disarm_interrupt_cleanup(int slot);

// Removes the armed files, if any, at once: for a process ending outside
// the normal paths. Async-signal-safe.
void remove_armed_file();

// Cuts the regular file open as `fd` back to `cut_to`, but only while it
// ends where the run's writes left it: from `lowest_end` (where its last
// write ended) to `highest_end` (where the write under way, if any, ends
// when it is whole). Bytes another writer added since, or a file the run
// wrote over with more of it after, are never cut. A negative `lowest_end`
// (another writer's bytes among the run's) cuts nothing. Returns whether
// the file ends at `cut_to` or before it now. Async-signal-safe; errors
// are ignored, the run having failed already.
bool cut_back_written(int fd, off_t cut_to, off_t lowest_end, off_t highest_end);

// The regular file that a signal cuts back, as cut_back_written does,
// before the run dies: armed before the run's first write to it, and
// before and after each write (with the signals blocked), disarmed before
// it is closed.
void arm_output_cut_back(int fd, off_t cut_to, off_t lowest_end, off_t highest_end);
void disarm_output_cut_back();

// Cuts back the armed file, if any, at once: for a process ending outside
// the normal paths. Async-signal-safe.
void cut_back_armed_output();

// The terminal a signal puts back to `settings` before the run dies: armed
// while its echo is off for a passphrase (with the signals blocked). A run
// stopped and continued meanwhile (Ctrl-Z, then fg: the shell gives the
// terminal back with its own settings, echo on) gets `quiet` back, and
// shows `prompt` again. Disarming puts back how SIGCONT was handled.
void arm_terminal_restore(int fd, const struct termios& settings, const struct termios& quiet, const char* prompt);
void disarm_terminal_restore();

// Puts the armed terminal back, if any, at once. Async-signal-safe.
void restore_armed_terminal();

}  // namespace divezedoroze

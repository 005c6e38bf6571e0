// A run that a signal ends removes the named temporary file it was
// writing before it dies of the same signal, so that nothing half-written
// is left beside the output. Every signal whose default action ends the
// process is covered (SIGKILL cannot be, which is why a temporary file is
// unnamed wherever the system allows). Only async-signal-safe calls run in
// the handler.
#pragma once

#include <csignal>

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

// The temporary file to remove if a signal arrives, as the descriptor of
// its directory (kept open while armed) and its name there; call with the
// signals blocked. A name longer than a name may be is not armed (it could
// not have been created either).
void arm_interrupt_cleanup(int dir, const char* name);
void disarm_interrupt_cleanup();

// Removes the armed file, if any, at once: for a process ending outside
// the normal paths. Async-signal-safe.
void remove_armed_file();

}  // namespace divezedoroze

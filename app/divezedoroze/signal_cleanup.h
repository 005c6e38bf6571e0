// An interrupted run (SIGINT, SIGTERM, SIGHUP) removes the temporary file
// it was writing before it dies of the same signal, so that nothing
// half-written is left beside the output. Only async-signal-safe calls run
// in the handler.
#pragma once

#include <csignal>

namespace divezedoroze {

// Holds off the interrupting signals while it lives, so that a temporary
// file is never created or removed without the handler knowing.
class InterruptBlock {
public:
    InterruptBlock();
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;
    ~InterruptBlock();

private:
    sigset_t previous_;
};

// The temporary file to remove if a signal arrives; call with the signals
// blocked. A path too long to hold is not armed (it could not have been
// created either).
void arm_interrupt_cleanup(const char* path);
void disarm_interrupt_cleanup();

}  // namespace divezedoroze

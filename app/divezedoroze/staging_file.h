// The bitstream of an image read from a pipe, held in an unnamed file until
// the whole image has passed, so that an output that cannot take back what
// it was given (a pipe, a FIFO, a device) gets no byte of an image that
// fails. The file has no name, so it goes with the run, on every path.
#pragma once

#include "byte_sink.h"
#include "fd.h"
#include "io.h"

#include <string>

namespace divezedoroze {

class StagingFile final : public ByteSink {
public:
    // Makes the file in TMPDIR (or /tmp); throws a Failure naming the
    // directory when it cannot.
    explicit StagingFile(Io& io);

    void write(std::span<const unsigned char> bytes) override;

    // Sends everything written, from the start, to `out`.
    void send_to(ByteSink& out);

private:
    enum class Step { make, hold, read_back };
    [[noreturn]] void fail(Step step, int errnum) const;

    Io& io_;
    std::string dir_;
    Fd fd_;
};

}  // namespace divezedoroze

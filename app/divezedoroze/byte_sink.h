// Where the bitstream goes as an image is read: the output file, or a file
// that holds it until the whole image has passed.
#pragma once

#include <cstdint>
#include <span>

namespace divezedoroze {

class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // Writes all of `bytes`; throws a Failure on any fault.
    virtual void write(std::span<const unsigned char> bytes) = 0;

    // Writes the first `length` bytes of the regular file `fd` without
    // bringing them into the process (sendfile), where the sink can; false,
    // before a byte has moved, where it cannot, and the caller writes them.
    virtual bool send_file(int /*fd*/, std::uint64_t /*length*/) { return false; }

protected:
    ~ByteSink() = default;
};

}  // namespace divezedoroze

// Where the bitstream goes as an image is read: the output file, or a file
// that holds it until the whole image has passed.
#pragma once

#include <span>

namespace divezedoroze {

class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // Writes all of `bytes`; throws a Failure on any fault.
    virtual void write(std::span<const unsigned char> bytes) = 0;

protected:
    ~ByteSink() = default;
};

}  // namespace divezedoroze

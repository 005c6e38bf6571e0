// The image report: reads an update image's headers strictly in order,
// never seeking, so that a pipe will do, and prints their version details.
#pragma once

#include "input_file.h"

#include <libutils/image.h>

#include <array>
#include <cstddef>
#include <ostream>

namespace divezedoroze {

// Reads an image's header fields one byte at a time, little-endian. Each
// get_ returns 1 for a value read and 0 at end of data; a value cut short
// keeps the bytes already read. A read error is a Failure.
class HeaderReader {
public:
    explicit HeaderReader(InputFile& file) : file_(file) {}

    int get_header_byte(u8* data);
    int get_uint16(u16* data);
    int get_uint32(u32* data);

private:
    int get_little_endian(std::size_t width, u32* data);

    InputFile& file_;
    // Both headers' first 48 bytes are all the report ever needs.
    std::array<unsigned char, 48> buffer_{};
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool ended_ = false;
};

// Prints the image version and the component with its packed version. A
// fault in the image header throws a Failure (status 1); an image of
// another type and any fault in the FPGA header print their complaint on
// `err` and return (status 0).
void report_version(InputFile& fp, std::ostream& out, std::ostream& err);

}  // namespace divezedoroze

// The image writer: streams one complete update image to an output file,
// copying the bitstream through one fixed buffer and keeping the running
// CRC of everything written and the FPGA header's byte sum.
#pragma once

#include "block_buffer.h"
#include "input_file.h"
#include "options.h"
#include "output_file.h"

#include <libutils/image.h>

#include <cstddef>
#include <span>

namespace divezedoroze {

// The image header for an image of a `bin_size`-byte bitstream.
image_header_t build_fpga_image(u32 backup, u32 subtype, u32 major, u32 minor, u32 revision, u32 build, u32 bin_size);

// What the writer records of the bitstream.
struct RbfMeasure {
    u32 output_size;        // bytes of payload; the input must hold at least this many
    u32 modification_time;  // seconds since the epoch, low 32 bits
};

class ImageWriter {
public:
    // `buffer` stages bytes on their way out; it must hold at least 80.
    ImageWriter(OutputFile& out, std::span<unsigned char> buffer);

    // emit_ feeds the CRC only; add_ feeds the CRC and the header checksum.
    void emit_u8(u32 val);
    void emit_u16(u32 val);
    void emit_u32(u32 val);
    void add_header_byte(u32 data);
    void add_uint16(u32 data);
    void add_uint32(u32 data);

    // Copies exactly `size` bytes of `rbf`; an input that ends sooner or
    // fails to read is a Failure.
    void copy_payload(InputFile& rbf, u32 size);

    // The CRC register over every byte emitted so far.
    u32 crc();
    u32 checksum() const { return checksum_; }

    // Writes out whatever is staged.
    void flush();

private:
    void put(const unsigned char* bytes, std::size_t count);
    void feed_crc();

    OutputFile& out_;
    std::span<unsigned char> buffer_;
    std::size_t staged_ = 0;  // bytes in buffer_ waiting to be written
    std::size_t fed_ = 0;     // of those, bytes already in crc_
    u32 crc_ = 0;
    u32 checksum_ = 0;
};

// The whole write sequence: image header, FPGA header, payload, trailer
// byte and CRC. The output is left to be committed by the caller.
void write_image(const PackageOptions& options, InputFile& rbf, const RbfMeasure& measure, OutputFile& out);

}  // namespace divezedoroze

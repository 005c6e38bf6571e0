// The image reader: reads a whole image once, in order and in blocks, in
// constant memory, and tells what it holds: both headers, the length, the
// trailer byte and the CRC as stored and as computed. It can hand the
// payload on as it passes.
#pragma once

#include "image_format.h"
#include "input_file.h"
#include "output_file.h"

#include <cstdint>

namespace divezedoroze {

// What one pass over an image found.
struct ImageFacts {
    ImageHeaders headers;
    u16 computed_checksum = 0;  // over the FPGA header's first 30 bytes

    // The bytes read; the whole file unless `cut_short`.
    std::uint64_t file_length = 0;
    // The file went on past the length its headers allow, and reading
    // stopped there: an endless stream is not read forever.
    bool cut_short = false;
    u8 trailer = 0;        // the fifth byte from the end
    u32 stored_crc = 0;    // the last four bytes
    u32 computed_crc = 0;  // over every byte before the last four

    // The length the headers allow: the payload size they record, both
    // headers, the trailer byte and the CRC.
    std::uint64_t expected_length() const { return std::uint64_t{headers.fpga.payload_size} + IMAGE_OVERHEAD; }

    // Whether the trailer byte and the CRC were read where the end of the
    // file shows them; the three values above are meaningful only then.
    bool has_trailer() const { return !cut_short && file_length >= IMAGE_OVERHEAD; }
};

// Reads the image through to its end, or to just past the length its
// headers allow. Payload bytes (those after the headers, up to the payload
// size the header records) go to `payload` when it is not null. A file too
// short for the headers, or a read error, is a Failure.
ImageFacts read_image(InputFile& image, OutputFile* payload);

}  // namespace divezedoroze

// The image verifier: reads a whole image once, in order and in blocks, in
// constant memory, lists every field and checks every invariant of the
// format, and can hand the payload on as it passes.
#pragma once

#include "input_file.h"
#include "output_file.h"

#include <libutils/image.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace divezedoroze {

// What one pass over an image found.
struct ImageFacts {
    image_header_t header{};
    u16 fpga_magic = 0;
    u8 fpga_version = 0;
    u8 fpga_length = 0;
    u32 word = 0;  // component/version word
    u32 modification_time = 0;
    u32 payload_size = 0;
    u32 flags = 0;
    u8 attributes = 0;
    u8 silicon = 0;
    bool reserved_zero = true;
    u16 stored_checksum = 0;
    u16 computed_checksum = 0;

    std::uint64_t file_length = 0;
    u8 trailer = 0;        // the fifth byte from the end
    u32 stored_crc = 0;    // the last four bytes
    u32 computed_crc = 0;  // over every byte before the last four

    // Whether the file holds at least a trailer byte and a CRC after the
    // headers; the three values above are meaningful only then.
    bool has_trailer() const { return file_length >= IMAGE_OVERHEAD; }
};

// Reads the image through to its end. Payload bytes (those after the
// headers, up to the payload size the header records) go to `payload` when
// it is not null. A file too short for the headers, or a read error, is a
// Failure.
ImageFacts read_image(InputFile& image, OutputFile* payload);

// A check the image failed.
struct CheckFailure {
    std::string field;
    std::string expected;
    std::string found;
};

// Every check the image fails, in the order of the fields; empty for a
// sound image.
std::vector<CheckFailure> check_image(const ImageFacts& facts);

// Prints one line per failure, each naming the field with the expected and
// the found value.
void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err);

// The listing of every field, one a line.
void print_listing(const ImageFacts& facts, std::ostream& out);

// Checks the image and writes its payload to `out` as it passes; returns
// what failed. An output that cannot take back what it was given (a
// device, a FIFO) gets nothing until the whole image has been checked,
// when the image can be read twice.
std::vector<CheckFailure> extract_payload(InputFile& image, OutputFile& out, ImageFacts& facts);

}  // namespace divezedoroze

// The image verifier: reads a whole image once, in order and in blocks, in
// constant memory, lists every field and checks every invariant of the
// format and everything packaging guarantees, and can hand the payload on
// as it passes.
#pragma once

#include "input_file.h"
#include "output_file.h"

#include <libutils/image.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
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
    std::array<u8, FPGA_HEADER_CHECKSUM_OFFSET - FPGA_HEADER_RESERVED_OFFSET> reserved{};
    u16 stored_checksum = 0;
    u16 computed_checksum = 0;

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
    std::uint64_t expected_length() const { return std::uint64_t{payload_size} + IMAGE_OVERHEAD; }

    // Whether the trailer byte and the CRC were read where the end of the
    // file shows them; the three values above are meaningful only then.
    bool has_trailer() const { return !cut_short && file_length >= IMAGE_OVERHEAD; }
};

// Reads the image through to its end, or to just past the length its
// headers allow. Payload bytes (those after the headers, up to the payload
// size the header records) go to `payload` when it is not null. A file too
// short for the headers, or a read error, is a Failure.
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
// the found value, after `prefix` (a file name and ": ", or nothing).
void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix = {});

// The listing of every field, one a line.
void print_listing(const ImageFacts& facts, std::ostream& out);

// Checks the image and writes its payload to `out` as it passes; returns
// what failed. An output that cannot take back what it was given (a
// device, a FIFO) gets nothing until the whole image has been checked,
// when the image can be read twice.
std::vector<CheckFailure> extract_payload(InputFile& image, OutputFile& out, ImageFacts& facts);

// The decoded texts of some fields, for the listing and the JSON document.
const char* type_name(u32 type);            // "FPGA", "diagnostic FPGA" or "unknown"
const char* compression_name(u32 flags);    // "compressed", "uncompressed" or "unknown"
std::string part_text(u8 attributes);       // "production part, normal power" and the like
std::string_view silicon_text(u8 silicon);  // "A5", or "unknown"

}  // namespace divezedoroze

// What is known of one whole image: both headers, its length, and the
// trailer byte and the CRC as stored and as computed, and its digests when
// they were asked for. The reader finds it in a file; the writer knows it
// of the image it wrote.
#pragma once

#include "blake2b.h"
#include "image_format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace divezedoroze {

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

    // SHA-256 of the whole image, and of the payload the headers describe,
    // as 64 hexadecimal digits; only when asked for, and only for bytes
    // read whole.
    std::optional<std::string> image_sha256;
    std::optional<std::string> bitstream_sha256;
    // BLAKE2b-512 of the whole image, what its signature signs: only when
    // a signature is made or checked, and only when read whole.
    std::optional<Blake2b512> image_blake2b;

    // The length the headers allow: the payload size they record, both
    // headers, the trailer byte and the CRC.
    std::uint64_t expected_length() const { return std::uint64_t{headers.fpga.payload_size} + IMAGE_OVERHEAD; }

    // Whether the trailer byte and the CRC were read where the end of the
    // file shows them; the trailer byte and the two CRCs are meaningful
    // only then.
    bool has_trailer() const { return !cut_short && file_length >= IMAGE_OVERHEAD; }
};

}  // namespace divezedoroze

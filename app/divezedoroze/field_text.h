// How field values read in the listing, the check failures and the JSON
// document: numbers in hexadecimal, lengths, times, and the decoded names.
#pragma once

#include "image_format.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace divezedoroze {

std::string hex(u32 value, int digits);        // "0x" and `digits` digits at least
std::string length_text(std::uint64_t bytes);  // "40 bytes"
std::string time_text(u32 seconds);            // "2020-07-03 17:20:00 UTC (1593796800)"
// The version the word packs, and its low 16 bits: "1.2.3 (0x1023)".
std::string packed_text(u32 word);

const char* type_name(u32 type);            // "FPGA", "diagnostic FPGA" or "unknown"
const char* compression_name(u32 flags);    // "compressed", "uncompressed" or "unknown"
std::string part_text(u8 attributes);       // "production part, normal power" and the like
std::string_view silicon_text(u8 silicon);  // "A5", or "unknown"

// Whether the attributes hold only the bits packaging sets.
constexpr bool known_attributes(u8 attributes) {
    return (attributes & ~(FPGA_ATTR_ENGINEERING | FPGA_ATTR_HIGH_POWER)) == 0;
}

// Whether the flags are one of the two packaging writes.
constexpr bool known_flags(u32 flags) {
    return flags == 0 || flags == FPGA_FLAG_COMPRESSED;
}

}  // namespace divezedoroze

// The forms numbers take in option values and the environment: decimal
// digits, or "0x" and hexadecimal digits, and nothing else (no sign, no
// space, no trailing text).
#pragma once

#include <libutils/image.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace divezedoroze {

// Whether the value begins with "0x" (a lower-case x only).
bool has_hex_prefix(std::string_view value);

// Any value past 32 bits reads as this, however many digits it has.
inline constexpr std::uint64_t beyond_32_bits = 0x100000000u;

// The value of one or more digits of `base` (10 or 16) and nothing else,
// held at beyond_32_bits once past 32 bits.
std::optional<std::uint64_t> digits_value(std::string_view digits, unsigned base);

// A whole decimal number, or "0x" and whole hexadecimal digits.
std::optional<std::uint64_t> number_value(std::string_view value);

// A number of number_value's form that fits in 32 bits; nothing else.
std::optional<u32> parse_whole_u32(std::string_view value);

}  // namespace divezedoroze

/*
 * Reads option and environment numbers, decimal or "0x" hexadecimal, into 64-bit values held at
 * beyond_32_bits once past 32 bits; number_value picks the base from the prefix, and
 * parse_whole_u32 refuses the held value.
 */
#include "number_text.h"

#include <algorithm>

namespace divezedoroze {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_digit_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool has_hex_prefix(std::string_view value) {
    return value.size() >= 2 && value[0] == '0' && value[1] == 'x';
}

std::optional<std::uint64_t> digits_value(std::string_view digits, unsigned base) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        // Any base other than 16 reads decimal digits.
        const int digit = base == 16 ? hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        // Capping each step keeps result at most 2^32, so result*16+15 cannot overflow 64 bits.
        result = std::min(result * base + static_cast<unsigned>(digit), beyond_32_bits);
    }
    return result;
}

std::optional<std::uint64_t> number_value(std::string_view value) {
    return has_hex_prefix(value) ? digits_value(value.substr(2), 16) : digits_value(value, 10);
}

std::optional<u32> parse_whole_u32(std::string_view value) {
    const auto number = number_value(value);
    // "0xFFFFFFFF" passes; "4294967296" was held at beyond_32_bits and fails.
    if (!number || *number >= beyond_32_bits) {
        return std::nullopt;
    }
    return static_cast<u32>(*number);
}

}  // namespace divezedoroze

/*
 * Turns raw header values into the text shared by the listing, the check failures and the JSON.
 * Each value goes through format or a lookup, with a fallback when the value cannot be named.
 */
#include "field_text.h"

#include "failure.h"

#include <ctime>

namespace divezedoroze {

std::string hex(u32 value, int digits) {
    return format("0x%0*x", digits, value);
}

std::string length_text(std::uint64_t bytes) {
    return format("%llu bytes", static_cast<unsigned long long>(bytes));
}

std::string time_text(u32 seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64];
    // A time that gmtime_r or strftime cannot render falls back to the bare seconds, so every
    // value still prints.
    if (::gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
        return format("%u", seconds);
    }
    return format("%s (%u)", text, seconds);
}

std::string packed_text(u32 word) {
    const ComponentVersion packed = unpack_component_version_word(word);
    // Only the low 16 bits are shown in hex; the component held above them is left out here.
    return format("%u.%u.%u (0x%04x)", packed.major, packed.minor, packed.revision, word & 0xFFFFu);
}

const char* type_name(u32 type) {
    switch (type) {
    case IH_TYPE_FPGA:
        return "FPGA";
    case IH_TYPE_FPGA_DIAGNOSTIC:
        return "diagnostic FPGA";
    default:
        return "unknown";
    }
}

const char* compression_name(u32 flags) {
    if (flags == FPGA_FLAG_COMPRESSED) {
        return "compressed";
    }
    // Any flags other than 0 and FPGA_FLAG_COMPRESSED read as unknown.
    return flags == 0 ? "uncompressed" : "unknown";
}

std::string part_text(u8 attributes) {
    std::string text = (attributes & FPGA_ATTR_ENGINEERING) != 0 ? "engineering sample" : "production part";
    text += (attributes & FPGA_ATTR_HIGH_POWER) != 0 ? ", high power" : ", normal power";
    return text;
}

std::string_view silicon_text(u8 silicon) {
    return silicon_name(silicon).value_or("unknown");
}

}  // namespace divezedoroze

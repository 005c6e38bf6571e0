// The update image's constants and encodings beyond the shared header:
// silicon names, the subtype map, the component/version word, and the
// little-endian helpers every multi-byte field goes through.
#pragma once

#include <libutils/image.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace divezedoroze {

inline constexpr std::array<u32, FPGA_SILICON_CODES> subtype_map = FPGA_SUBTYPE_MAP;

// The silicon code of a name ("A3" .. "D7", case-sensitive, whole name).
std::optional<u8> silicon_code(std::string_view name);

// The name of a silicon code, or nullopt for an unnamed code.
std::optional<std::string_view> silicon_name(u8 code);

// The subtype for a silicon code below FPGA_SILICON_CODES.
u32 subtype_for(u8 silicon);

// Bits 31..16 component, 15..12 major, 11..4 minor, 3..0 revision.
constexpr u32 component_version_word(u32 component, u32 major, u32 minor, u32 revision) {
    return (component << 16) | ((major & 0xFu) << 12) | ((minor & 0xFFu) << 4) | (revision & 0xFu);
}

// Little-endian fields, one byte at a time, whatever the host's order.
inline void put_le16(unsigned char* out, u32 value) {
    out[0] = static_cast<unsigned char>(value & 0xFFu);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
}

inline void put_le32(unsigned char* out, u32 value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    }
}

inline u16 get_le16(const unsigned char* in) {
    return static_cast<u16>(in[0] | (in[1] << 8));
}

inline u32 get_le32(const unsigned char* in) {
    u32 value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<u32>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace divezedoroze

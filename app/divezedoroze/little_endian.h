// Little-endian integers moved one byte at a time, whatever the host's
// byte order: every multi-byte field of an image, and the CRC's words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace divezedoroze {

// The `width` bytes at `in`, least significant first.
constexpr std::uint32_t load_le(const unsigned char* in, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

constexpr std::uint16_t load_le16(const unsigned char* in) {
    return static_cast<std::uint16_t>(load_le(in, 2));
}

constexpr std::uint32_t load_le32(const unsigned char* in) {
    return load_le(in, 4);
}

constexpr std::uint64_t load_le64(const unsigned char* in) {
    return load_le32(in) | (std::uint64_t{load_le32(in + 4)} << 32);
}

// The low `width` bytes of `value` at `out`, least significant first.
constexpr void store_le(unsigned char* out, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    }
}

}  // namespace divezedoroze

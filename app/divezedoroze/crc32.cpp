/*
 * Computes the image's CRC-32 by advancing a register the caller holds and never inverting it, so
 * runs can be chained across blocks. Eight lookup tables are built at compile time. Short runs go
 * byte by byte, and longer runs go through ISA-L when it is built in or through slicing-by-8
 * otherwise; every backend gives the same register.
 */
#include "crc32.h"

#include "little_endian.h"

#if DIVEZEDOROZE_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace divezedoroze {

namespace {

constexpr std::uint32_t polynomial = 0xEDB88320u;

using Table = std::array<std::uint32_t, 256>;

constexpr Table make_table() {
    Table table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Steps one bit at a time: a set low bit means the reflected polynomial is folded in
            // after the shift.
            r = (r & 1u) != 0 ? (r >> 1) ^ polynomial : r >> 1;
        }
        table[i] = r;
    }
    return table;
}

// slices[k][i] is the register after byte i followed by k zero bytes.
constexpr std::array<Table, 8> make_slices() {
    std::array<Table, 8> result{};
    result[0] = make_table();
    for (std::size_t k = 1; k < result.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = result[k - 1][i];
            // Extends slice k-1 by one zero byte: the low byte of the register indexes the base
            // table, and the rest shifts down.
            result[k][i] = (previous >> 8) ^ result[0][previous & 0xFFu];
        }
    }
    return result;
}

constexpr std::array<Table, 8> slices = make_slices();

// Below this many bytes the plain table beats any setup cost.
constexpr std::size_t short_run = 16;

}  // namespace

const std::array<std::uint32_t, 256> crc32_table = slices[0];

std::uint32_t crc32_bytewise(std::uint32_t crc, const unsigned char* base, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = slices[0][(crc ^ base[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

std::uint32_t crc32_slicing_by_8(std::uint32_t crc, const unsigned char* base, std::size_t size) {
    const unsigned char* p = base;
    std::size_t left = size;
    while (left >= 8) {
        const std::uint32_t a = crc ^ load_le32(p);
        const std::uint32_t b = load_le32(p + 4);
        // Eight lookups replace eight byte steps. The register is folded into the first four
        // bytes. Byte 0 still has seven bytes after it in the block, so it uses slices[7], and
        // byte 7 uses slices[0].
        crc = slices[7][a & 0xFFu] ^ slices[6][(a >> 8) & 0xFFu] ^ slices[5][(a >> 16) & 0xFFu] ^ slices[4][a >> 24] ^
              slices[3][b & 0xFFu] ^ slices[2][(b >> 8) & 0xFFu] ^ slices[1][(b >> 16) & 0xFFu] ^ slices[0][b >> 24];
        p += 8;
        left -= 8;
    }
    // The 0 to 7 bytes left over go bytewise.
    return crc32_bytewise(crc, p, left);
}

#if DIVEZEDOROZE_HAVE_ISAL
std::uint32_t crc32_isal(std::uint32_t crc, const unsigned char* base, std::size_t size) {
    return ~crc32_gzip_refl(~crc, base, size);
}
#endif

std::uint32_t crc32_partial(std::uint32_t crc, const unsigned char* base, std::size_t size) {
    if (size < short_run) {
        return crc32_bytewise(crc, base, size);
    }
#if DIVEZEDOROZE_HAVE_ISAL
    return crc32_isal(crc, base, size);
#else
    return crc32_slicing_by_8(crc, base, size);
#endif
}

const char* crc32_backend() {
#if DIVEZEDOROZE_HAVE_ISAL
    return "isa-l";
#else
    return "slicing-by-8";
#endif
}

}  // namespace divezedoroze

#include "crc32.h"

namespace divezedoroze {

namespace {

constexpr std::uint32_t polynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1u) != 0 ? (r >> 1) ^ polynomial : r >> 1;
        }
        table[i] = r;
    }
    return table;
}

}  // namespace

const std::array<std::uint32_t, 256> crc32_table = make_table();

std::uint32_t crc32_partial(std::uint32_t crc, const unsigned char* base, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = crc32_table[(crc ^ base[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace divezedoroze

// The image's CRC-32: reflected, polynomial 0xEDB88320, register starting
// at 0 and never inverted. It is not the common CRC-32 (which inverts at
// both ends): "123456789" gives 0x2DFD2D88 here, not 0xCBF43926.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace divezedoroze {

// Entry i is the CRC of the single byte i; entry 1 is 0x77073096.
extern const std::array<std::uint32_t, 256> crc32_table;

// Advances the register `crc` over `size` bytes at `base`, in order, and
// returns the new register. `size` 0 returns `crc` unchanged.
std::uint32_t crc32_partial(std::uint32_t crc, const unsigned char* base, std::size_t size);

}  // namespace divezedoroze

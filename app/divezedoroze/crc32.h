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
// returns the new register. `size` 0 returns `crc` unchanged. Runs on the
// fastest backend built in.
std::uint32_t crc32_partial(std::uint32_t crc, const unsigned char* base, std::size_t size);

// The backends, each the same function as crc32_partial.
std::uint32_t crc32_bytewise(std::uint32_t crc, const unsigned char* base, std::size_t size);
std::uint32_t crc32_slicing_by_8(std::uint32_t crc, const unsigned char* base, std::size_t size);
#if DIVEZEDOROZE_HAVE_ISAL
// Intel's ISA-L: its crc32_gzip_refl is this CRC inverted at both ends.
std::uint32_t crc32_isal(std::uint32_t crc, const unsigned char* base, std::size_t size);
#endif

// The backend crc32_partial uses for long runs: "isa-l" or "slicing-by-8".
const char* crc32_backend();

}  // namespace divezedoroze

#include "crc32.h"

#include <libutils/image.h>

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace divezedoroze {
namespace {

using CrcFunction = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

struct Backend {
    const char* name;
    CrcFunction crc;
};

const std::vector<Backend> backends = {
    {"crc32_partial", crc32_partial},
    {"bytewise", crc32_bytewise},
    {"slicing-by-8", crc32_slicing_by_8},
#if DIVEZEDOROZE_HAVE_ISAL
    {"isa-l", crc32_isal},
#endif
};

// Bit by bit, with no table: the definition itself.
std::uint32_t reference_crc(std::uint32_t r, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        }
    }
    return r;
}

TEST(Crc32, CheckValuesOnEveryBackend) {
    const std::string_view check = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
    for (const Backend& backend : backends) {
        EXPECT_EQ(backend.crc(0, bytes, 0), 0u) << backend.name;
        EXPECT_EQ(backend.crc(0x12345678u, bytes, 0), 0x12345678u) << backend.name;
        EXPECT_EQ(backend.crc(0, bytes, check.size()), 0x2DFD2D88u) << backend.name;
    }
    EXPECT_EQ(crc32_table[1], 0x77073096u);
}

TEST(Crc32, EveryBackendAgreesWithTheDefinition) {
    // Every length from 0 to 4096, at odd start addresses, from a register
    // that is not 0.
    std::vector<unsigned char> data(4096 + 16);
    std::mt19937 random(2026);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    for (std::size_t length = 0; length <= 4096; ++length) {
        const std::size_t offset = 1 + 2 * (length % 7);  // 1, 3, ..., 13
        const std::uint32_t seed = static_cast<std::uint32_t>(random());
        const std::uint32_t expected = reference_crc(seed, data.data() + offset, length);
        for (const Backend& backend : backends) {
            ASSERT_EQ(backend.crc(seed, data.data() + offset, length), expected)
                << backend.name << ", length " << length << ", offset " << offset;
        }
    }
}

TEST(Crc32, SplitFeedsMatchOneFeed) {
    std::vector<unsigned char> data(1000);
    std::mt19937 random(5);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    const std::uint32_t whole = reference_crc(0, data.data(), data.size());
    for (std::size_t cut = 0; cut <= data.size(); cut += 37) {
        const std::uint32_t first = crc32_partial(0, data.data(), cut);
        EXPECT_EQ(crc32_partial(first, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
}

// The constants the shared header gives the update tool describe this CRC.
TEST(Crc32, SharedHeaderConstantsDescribeIt) {
    const std::string_view check = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
    EXPECT_EQ(crc32_partial(IMAGE_CRC32_INITIAL, bytes, check.size()) ^ IMAGE_CRC32_XOROUT, IMAGE_CRC32_CHECK);
    EXPECT_EQ(IMAGE_CRC32_CHECK, 0x2DFD2D88u);
    // In a reflected CRC the single byte 0x80 leaves the polynomial itself.
    const unsigned char high_bit = 0x80;
    EXPECT_EQ(crc32_partial(0, &high_bit, 1), IMAGE_CRC32_POLYNOMIAL);
    EXPECT_EQ(IMAGE_CRC32_POLYNOMIAL, 0xEDB88320u);
    EXPECT_EQ(IMAGE_CRC32_INITIAL, 0u);
    EXPECT_EQ(IMAGE_CRC32_XOROUT, 0u);
    // Started at 0xFFFFFFFF and inverted at the end, it is zlib's crc32.
    EXPECT_EQ(crc32_partial(0xFFFFFFFFu, bytes, check.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

}  // namespace
}  // namespace divezedoroze

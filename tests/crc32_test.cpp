#include "crc32.h"
#include "test_support.h"

#include <libutils/image.h>
#include <libutils/image_check.h>

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace divezedoroze {
namespace {

using CrcFunction = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

// The image check's own CRC, as the device runs it.
std::uint32_t image_check_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return dz_crc32(crc, data, size);
}

// zlib's crc32() is the same CRC with the register inverted before and
// after: ~crc32(~crc, data, size).
std::uint32_t zlib_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return ~static_cast<std::uint32_t>(::crc32(~crc & 0xFFFFFFFFu, data, static_cast<uInt>(size)));
}

struct Backend {
    const char* name;
    CrcFunction crc;
};

const std::vector<Backend> backends = {
    {"crc32_partial", crc32_partial},
    {"bytewise", crc32_bytewise},
    {"slicing-by-8", crc32_slicing_by_8},
    {"image check", image_check_crc32},
    {"zlib, inverted at both ends", zlib_crc32},
#if DIVEZEDOROZE_HAVE_ISAL
    {"isa-l", crc32_isal},
#endif
};

using test::reference_crc;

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

// The constants the shared header gives the update tool describe this CRC:
// a CRC built bit by bit from them alone gives the check value they state,
// which the tool's CRC gives too, and every entry of the tool's table.
TEST(Crc32, SharedHeaderConstantsDescribeIt) {
    const std::string_view check = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(check.data());
    const std::uint32_t from_constants =
        reference_crc(IMAGE_CRC32_INITIAL, bytes, check.size(), IMAGE_CRC32_POLYNOMIAL) ^ IMAGE_CRC32_XOROUT;
    EXPECT_EQ(from_constants, IMAGE_CRC32_CHECK);
    EXPECT_EQ(crc32_partial(0, bytes, check.size()), IMAGE_CRC32_CHECK);
    for (unsigned value = 0; value < crc32_table.size(); ++value) {
        const auto byte = static_cast<unsigned char>(value);
        EXPECT_EQ(crc32_table[value], reference_crc(0, &byte, 1, IMAGE_CRC32_POLYNOMIAL)) << value;
    }
    // Started at 0xFFFFFFFF and inverted at the end, it is zlib's crc32.
    EXPECT_EQ(crc32_partial(0xFFFFFFFFu, bytes, check.size()) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

}  // namespace
}  // namespace divezedoroze

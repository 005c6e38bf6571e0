#include "crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace divezedoroze {
namespace {

std::uint32_t crc_of(std::string_view text) {
    return crc32_partial(0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(Crc32, CheckValues) {
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("123456789"), 0x2DFD2D88u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
}

TEST(Crc32, SplitFeedsMatchOneFeed) {
    const std::string_view text = "123456789";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::uint32_t first = crc32_partial(0, bytes, cut);
        EXPECT_EQ(crc32_partial(first, bytes + cut, text.size() - cut), 0x2DFD2D88u) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace divezedoroze

// Images written by packaging runs, checked byte for byte.
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace divezedoroze::test {
namespace {

// Each test packages one payload through `package`, which runs the tool in-process on files in a
// scratch directory and returns the image it wrote.
class ImageTest : public ::testing::Test {
protected:
    // Packages `payload` (modified at `mtime`) with these options and
    // returns the image; `err` is what standard error must hold.
    Bytes package(const Bytes& payload, std::int64_t mtime, std::vector<std::string> options,
                  const std::string& err = "") {
        // The input's modification time is set after writing it, because the header keeps it: the
        // large-payload test reads it back as the little-endian word at offset 44+4 (48).
        write_file(dir_ / "in.rbf", payload);
        set_mtime(dir_ / "in.rbf", mtime);
        // The program name goes first and the input and output paths last, after every option the
        // test gives.
        options.insert(options.begin(), "divezedoroze");
        options.push_back(dir_ / "in.rbf");
        options.push_back(dir_ / "out.dat");
        const RunResult result = run_in_process(options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err, err);
        return read_file(dir_ / "out.dat");
    }

    ScratchDir dir_;
};

TEST_F(ImageTest, ThreeBytePayload) {
    // For a 3-byte payload the image is 80 bytes: a 72-byte header, the payload, one 0xFF byte and
    // a 4-byte CRC.
    EXPECT_EQ(package(bytes_of("abc"), 0x5F000000, {"--version=1.2.3"}), abc_image);
}

TEST_F(ImageTest, LargePayloadIsCopiedUnchangedAcrossBlocks) {
    // Every byte value, 0x00 and 0xFF among them, over several buffers'
    // worth and an uneven tail.
    Bytes payload(3 * 256 * 1024 + 12345);
    // A fixed seed keeps the payload the same on every run; the cast keeps only the low 8 bits of
    // each 32-bit draw.
    std::mt19937 random(7);
    for (unsigned char& byte : payload) {
        byte = static_cast<unsigned char>(random());
    }
    const Bytes image = package(payload, 1700000000, {"--version=3.4.5.6", "--component=0x3abc"});
    // The 77 extra bytes are the 72-byte header, the 0xFF byte after the payload and the CRC.
    ASSERT_EQ(image.size(), payload.size() + 77);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 72));
    EXPECT_EQ(le32_at(image, 16), payload.size() + 33);
    EXPECT_EQ(le32_at(image, 52), payload.size());
    EXPECT_EQ(le32_at(image, 48), 1700000000u);
    EXPECT_EQ(le32_at(image, 44), 0x3ABC3045u);
    EXPECT_EQ(image[72 + payload.size()], 0xFF);
    // The CRC covers every byte before it, header and 0xFF marker included.
    EXPECT_EQ(le32_at(image, 73 + payload.size()), reference_crc(0, image.data(), 73 + payload.size()));
}

TEST_F(ImageTest, DiagnosticChangesOnlyTheTypeAndTheCrc) {
    const Bytes normal = package(bytes_of("abc"), 0x5F000000, {"--version=1.2.3"});
    const Bytes diagnostic = package(bytes_of("abc"), 0x5F000000, {"--version=1.2.3", "--diagnostic"});
    ASSERT_EQ(diagnostic.size(), normal.size());
    // Bytes 0 to 75 are all but the CRC, so only byte 8 may differ there.
    for (std::size_t i = 0; i < 76; ++i) {
        if (i != 8) {
            EXPECT_EQ(diagnostic[i], normal[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(diagnostic[8], 7);
    EXPECT_EQ(le32_at(diagnostic, 76), reference_crc(0, diagnostic.data(), 76));
    // Since byte 8 is covered by the CRC, changing it has to change the CRC too.
    EXPECT_NE(le32_at(diagnostic, 76), le32_at(normal, 76));
}

TEST_F(ImageTest, VersionFieldsKeepWhatTheirWidthHolds) {
    // Major, minor and revision keep 16 bits in the image header, and 4, 8
    // and 4 bits in the component/version word, with a warning; build has
    // no place there.
    const Bytes image = package(bytes_of("x"), 0, {"--version=17.300.18.65535"},
                                "Warning: version 17.300.18 is recorded as 1.44.2 in the component/version word\n");
    EXPECT_EQ(image[32], 17);
    EXPECT_EQ(image[33], 0);
    // Minor 300 is 0x012C, stored little-endian as 0x2C then 0x01; in the word only its low 8 bits
    // (0x2C, 44) remain, as 17 becomes 1 and 18 becomes 2.
    EXPECT_EQ(image[34], 0x2C);
    EXPECT_EQ(image[35], 0x01);
    EXPECT_EQ(image[36], 18);
    // Build 65535 appears only here, as 0xFF 0xFF.
    EXPECT_EQ(image[38], 0xFF);
    EXPECT_EQ(image[39], 0xFF);
    EXPECT_EQ(le32_at(image, 44), 0x200012C2u);
}

TEST_F(ImageTest, AttributesFlagsAndSiliconCodes) {
    struct Case {
        std::vector<std::string> options;
        unsigned char subtype, flags, attributes, silicon;
    };
    const std::vector<Case> cases = {
        {{"--silicon=A3"}, 4, 1, 0, 0},
        {{"--silicon=A4", "--engineering"}, 4, 1, 1, 1},
        {{"--silicon=A5", "--high_power", "--engineering"}, 6, 1, 3, 2},
        {{"--silicon=A7", "--uncompressed"}, 5, 0, 0, 3},
        {{"--silicon=D3"}, 4, 1, 0, 8},
        {{"--silicon=D4"}, 4, 1, 0, 9},
        {{"--silicon=D5"}, 4, 1, 0, 10},
        {{"--silicon=D7", "--uncompressed", "--compressed"}, 4, 1, 0, 11},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("--version=1.0.0");
        const Bytes image = package(bytes_of("abc"), 0, options);
        ASSERT_EQ(image.size(), 80u);
        // Failures are tagged with the case's silicon option, its first one.
        EXPECT_EQ(le32_at(image, 12), c.subtype) << c.options[0];
        EXPECT_EQ(le32_at(image, 56), c.flags) << c.options[0];
        EXPECT_EQ(image[60], c.attributes) << c.options[0];
        EXPECT_EQ(image[61], c.silicon) << c.options[0];
        // The header check is the 16-bit sum of bytes 40 to 69, stored little-endian at 70 and 71.
        unsigned sum = 0;
        for (std::size_t i = 40; i < 70; ++i) {
            sum += image[i];
        }
        EXPECT_EQ(image[70] | image[71] << 8, static_cast<int>(sum & 0xFFFF)) << c.options[0];
    }
}

}  // namespace
}  // namespace divezedoroze::test

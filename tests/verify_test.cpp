// --verify, --extract, --timestamp= and --help: a sound image passes, an
// image damaged anywhere is refused naming the field, and extracting then
// packaging again gives the identical image.
#include "test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

namespace divezedoroze::test {
namespace {

// The exact --verify listing of abc_image, the payload "abc" packaged at version 1.2.3. The code
// size is the payload plus 33 (3 + 33 = 36), and the file length is the payload plus 77 (3 + 77 =
// 80). The bitstream time 1593835520 equals 0x5F000000, which later tests pass to --timestamp= and
// read back as the extracted file's time.
const std::string abc_listing =
    "Image magic:      0x0106f1a5\n"
    "Header version:   4\n"
    "Image type:       FPGA (6)\n"
    "Subtype:          6\n"
    "Code size:        36 bytes\n"
    "Header size:      40 bytes\n"
    "Controllers:      3 to 3\n"
    "Version:          1.2.3.0\n"
    "FPGA magic:       0x534f\n"
    "FPGA version:     1\n"
    "FPGA length:      32 bytes\n"
    "Component:        8192 (0x2000)\n"
    "Packed version:   1.2.3 (0x20001023)\n"
    "Bitstream time:   2020-07-04 04:05:20 UTC (1593835520)\n"
    "Bitstream size:   3 bytes\n"
    "Compression:      compressed\n"
    "Part:             production part, normal power\n"
    "Silicon:          A5 (code 2)\n"
    "Reserved:         00 00 00 00 00 00 00 00\n"
    "Header checksum:  0x017b (ok)\n"
    "File length:      80 bytes\n"
    "Trailer byte:     0xff\n"
    "CRC-32:           0x244a82a4 (ok)\n";

// The image with its header checksum (the sum of bytes 40 to 69) and its
// CRC made right again after a test changed other bytes, so that only the
// change is wrong.
Bytes with_sums_fixed(Bytes image) {
    // The sum is kept in an unsigned, wider than the 16-bit field, and only its low 16 bits are
    // stored. For abc_image it is 0x017b, stored low byte first as 7b 01 at bytes 70 and 71.
    unsigned sum = 0;
    for (std::size_t i = 40; i < 70; ++i) {
        sum += image[i];
    }
    image[70] = static_cast<unsigned char>(sum);
    image[71] = static_cast<unsigned char>(sum >> 8);
    // The CRC covers every byte before the last four and is stored there low byte first, so
    // abc_image's 0x244a82a4 ends the file as a4 82 4a 24.
    const std::size_t crc_at = image.size() - 4;
    const std::uint32_t crc = reference_crc(0, image.data(), crc_at);
    for (std::size_t i = 0; i < 4; ++i) {
        image[crc_at + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    return image;
}

// Each test gets its own fixture object from gtest, and so its own ScratchDir. verify() runs the
// tool from inside that directory, so messages name the file as 'image.dat'.
class Verify : public ::testing::Test {
protected:
    // Each call overwrites image.dat, so a test can call it once per case in a loop.
    RunResult verify(const Bytes& image) {
        write_file(dir_ / "image.dat", image);
        return run_tool({"--verify", "image.dat"}, dir_.path());
    }

    ScratchDir dir_;
};

// Without -q, stdout is the banner and then the listing; a sound image gives status 0 and nothing
// on stderr.
TEST_F(Verify, SoundImageIsListedAndPasses) {
    const RunResult result = verify(abc_image);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner + abc_listing);
    EXPECT_EQ(result.err, "");
}

// The one-byte payload "x" with options that move most listed fields away from abc_image's. The
// sizes shrink to 1 + 33 = 34 and 1 + 77 = 78, --timestamp=0 lists the epoch, and --diagnostic
// lists type 7.
TEST_F(Verify, ListsDiagnosticEngineeringAndUnknownValues) {
    write_file(dir_ / "in.rbf", "x");
    ASSERT_EQ(
        run_tool({"--diagnostic", "--engineering", "--high_power", "--uncompressed", "--silicon=D7", "--timestamp=0",
                  "--version=2.1.0.9", "--quillomere", "--component=0x1fff", "in.rbf", "out.dat"},
                 dir_.path())
            .status,
        0);
    // The image is checked in a separate run, so the listing is read back from the written bytes
    // rather than taken from the packaging options.
    const RunResult result = run_tool({"--verify", "out.dat"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner +
                              "Image magic:      0x0106f1a5\n"
                              "Header version:   4\n"
                              "Image type:       diagnostic FPGA (7)\n"
                              "Subtype:          4\n"
                              "Code size:        34 bytes\n"
                              "Header size:      40 bytes\n"
                              "Controllers:      3 to 3\n"
                              "Version:          2.1.0.9\n"
                              "FPGA magic:       0x534f\n"
                              "FPGA version:     1\n"
                              "FPGA length:      32 bytes\n"
                              "Component:        8191 (0x1fff)\n"
                              "Packed version:   2.1.0 (0x1fff2010)\n"
                              "Bitstream time:   1970-01-01 00:00:00 UTC (0)\n"
                              "Bitstream size:   1 bytes\n"
                              "Compression:      uncompressed\n"
                              "Part:             engineering sample, high power\n"
                              "Silicon:          D7 (code 11)\n"
                              "Reserved:         00 00 00 00 00 00 00 00\n"
                              "Header checksum:  0x0220 (ok)\n"
                              "File length:      78 bytes\n"
                              "Trailer byte:     0xff\n"
                              "CRC-32:           0x73e0315c (ok)\n");
}

// The sums are not recomputed after a byte is changed, so every case but the CRC's own byte also
// fails the CRC. A changed byte inside 40 to 69 also fails the header checksum.
TEST_F(Verify, DamageAnywhereIsRefusedNamingTheField) {
    struct Case {
        const char* what;
        std::size_t offset;  // the byte to change, or the length to cut to
        int change;          // added to the byte; 0: cut; -1: append a byte
        std::string err;
    };
    // In these lines "expected" is the value derived from the other bytes and "found" is the value
    // stored or measured. For the payload size case, byte 52 goes from 3 to 4, giving an expected
    // code size of 4 + 33 = 37 and a length of 4 + 77 = 81. The stored code size stays 36 and the
    // real file stays 80 bytes.
    const std::vector<Case> cases = {
        {"payload byte", 73, 1, "CRC-32: expected 0x2588e893, found 0x244a82a4\n"},
        {"CRC", 79, 1, "CRC-32: expected 0x244a82a4, found 0x254a82a4\n"},
        {"header checksum", 70, 1,
         "Header checksum: expected 0x017b, found 0x017c\nCRC-32: expected 0x394fb21c, found 0x244a82a4\n"},
        {"trailer byte", 75, -1,
         "Trailer byte: expected 0xff, found 0xfe\nCRC-32: expected 0x534db232, found 0x244a82a4\n"},
        {"code size", 16, 1, "Code size: expected 36, found 37\nCRC-32: expected 0xee990c2b, found 0x244a82a4\n"},
        {"payload size", 52, 1,
         "Code size: expected 37, found 36\nHeader checksum: expected 0x017c, found 0x017b\n"
         "File length: expected 81 bytes, found 80 bytes\nCRC-32: expected 0x1552b5d3, found 0x244a82a4\n"},
        {"image header size", 20, 1,
         "Header size: expected 40, found 41\nCRC-32: expected 0x39df9173, found 0x244a82a4\n"},
        {"magic", 0, 1,
         "Image magic: expected 0x0106f1a5, found 0x0106f1a6\nCRC-32: expected 0x6dfc57a7, found 0x244a82a4\n"},
    };
    for (const Case& c : cases) {
        Bytes image = abc_image;
        // The cast wraps modulo 256, so a change of -1 turns the trailer byte 0xff into 0xfe.
        image[c.offset] = static_cast<unsigned char>(image[c.offset] + c.change);
        const RunResult result = verify(image);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

// A payload size no image can hold (its code size would wrap) fails on the
// code size, as it always has: the tool sets its check no payload limit
// of its own beside it.
TEST_F(Verify, PayloadSizeTooLargeForAnyImageFailsOnTheCodeSize) {
    // Bytes 52 to 55 set to 0xFF make the payload size 4294967295. The tool prints 4294967295 + 33
    // = 4294967328 and 4294967295 + 77 = 4294967372 without wrapping. The checksum rises by 4 *
    // 255 - 3 = 1017, from 0x017b to 0x0574.
    Bytes image = abc_image;
    for (std::size_t i = 52; i < 56; ++i) {
        image[i] = 0xFF;
    }
    const RunResult result = verify(image);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Code size: expected 4294967328, found 36\n"
              "Header checksum: expected 0x0574, found 0x017b\n"
              "File length: expected 4294967372 bytes, found 80 bytes\n"
              "CRC-32: expected 0x206a1e53, found 0x244a82a4\n");
}

// The listing of a damaged image shows the stored value first, then the
// one computed from the bytes read.
TEST_F(Verify, DamagedImageListsStoredThenComputed) {
    struct Case {
        std::size_t offset;
        std::string checksum_line;
        std::string crc_line;
    };
    // Byte 73 is in the payload, outside the checksummed bytes, so only the CRC line changes. Byte
    // 70 is the stored checksum's low byte, so its line shows the stored 0x017c beside the
    // computed 0x017b.
    for (const Case& c :
         {Case{73, "Header checksum:  0x017b (ok)\n", "CRC-32:           0x244a82a4 (computed 0x2588e893)\n"},
          Case{70, "Header checksum:  0x017c (computed 0x017b)\n",
               "CRC-32:           0x244a82a4 (computed 0x394fb21c)\n"}}) {
        Bytes image = abc_image;
        // Incrementing an unsigned char wraps at 0xff, so any offset can be changed this way.
        ++image[c.offset];
        const RunResult result = verify(image);
        EXPECT_EQ(result.status, 1) << c.offset;
        EXPECT_NE(result.out.find(c.checksum_line), std::string::npos) << c.offset << ": " << result.out;
        EXPECT_NE(result.out.find(c.crc_line), std::string::npos) << c.offset << ": " << result.out;
    }
}

// The time is UTC, as labelled, whatever the time zone.
TEST_F(Verify, TimeIsUtcInAnyTimeZone) {
    // -q drops the banner, so stdout must equal the listing alone.
    write_file(dir_ / "image.dat", abc_image);
    const std::string run = "' -q --verify image.dat";
    // The zones lie on either side of UTC, so a time shifted in either direction would no longer
    // read 04:05:20.
    for (const std::string zone : {"UTC-9", "UTC+5"}) {
        // The directory and tool path are single-quoted in the shell line, and TZ is set only in
        // the tool's environment.
        std::string line = "cd '" + dir_.path() + "' && TZ=";
        line += zone;
        line += " '" + tool;
        line += run;
        const RunResult result = run_shell(line);
        EXPECT_EQ(result.status, 0) << zone;
        EXPECT_EQ(result.out, abc_listing) << zone;
    }
}

// These cases change the length rather than a byte. In the 79-byte file the trailer is found as
// 0x63 at byte 74, and the CRC is read from bytes 75 to 78 as ff a4 82 4a, that is 0x4a82a4ff.
TEST_F(Verify, CutOrExtendedImageIsRefused) {
    Bytes extended = abc_image;
    extended.push_back(0);
    struct Case {
        const char* what;
        Bytes image;
        bool listed;  // false: refused before any listing
        std::string err;
    };
    // The 81-byte file finds its trailer at byte 76, the CRC's low byte 0xa4. A 74-byte file holds
    // only 2 of the 5 bytes that the trailer and CRC need after the 72 header bytes.
    const std::vector<Case> cases = {
        {"one byte short", Bytes(abc_image.begin(), abc_image.end() - 1), true,
         "File length: expected 80 bytes, found 79 bytes\n"
         "Trailer byte: expected 0xff, found 0x63\n"
         "CRC-32: expected 0xfe21020c, found 0x4a82a4ff\n"},
        {"one byte long", extended, true,
         "File length: expected 80 bytes, found 81 bytes\n"
         "Trailer byte: expected 0xff, found 0xa4\n"},
        {"two bytes after the headers", Bytes(abc_image.begin(), abc_image.begin() + 74), true,
         "File length: expected 80 bytes, found 74 bytes\n"
         "Trailer byte and CRC-32: expected 5 bytes after the headers, found 2\n"},
        {"short of the headers", Bytes(abc_image.begin(), abc_image.begin() + 71), false,
         "Image 'image.dat' is too short for its headers (71 of 72 bytes)\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = verify(c.image);
        EXPECT_EQ(result.status, 1) << c.what;
        // out equals banner exactly when the tool stopped before listing any field, as it does for
        // a file shorter than the 72 header bytes.
        EXPECT_EQ(result.out != banner, c.listed) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

// The sums are not recomputed, so checksum and CRC lines may follow; each case compares only the
// first stderr line.
TEST_F(Verify, EveryInvariantOfTheHeaders) {
    struct Case {
        std::size_t offset;
        unsigned char value;
        std::string first_line;
    };
    // Byte 40 is the low byte of the little-endian FPGA magic, so 0x4E makes it 0x534e. Byte 61 is
    // the silicon code: code 5 maps to subtype 4, which the header's stored 6 then fails.
    const std::vector<Case> cases = {
        {4, 5, "Header version: expected 4, found 5\n"},
        {8, 5, "Image type: expected 6 or 7, found 5\n"},
        {12, 5, "Subtype: expected 6, found 5\n"},
        {24, 2, "Controller minimum: expected 3, found 2\n"},
        {28, 4, "Controller maximum: expected 3, found 4\n"},
        {40, 0x4E, "FPGA header magic: expected 0x534f, found 0x534e\n"},
        {42, 2, "FPGA header version: expected 1, found 2\n"},
        {43, 31, "FPGA header length: expected 32, found 31\n"},
        {60, 4, "Attributes: expected only bits 0 and 1, found 0x04\n"},
        {61, 5, "Subtype: expected 4, found 6\n"},
        {65, 1, "Reserved bytes: expected zero, found non-zero\n"},
    };
    for (const Case& c : cases) {
        Bytes image = abc_image;
        image[c.offset] = c.value;
        const RunResult result = verify(image);
        EXPECT_EQ(result.status, 1) << c.offset;
        EXPECT_EQ(result.err.substr(0, c.first_line.size()), c.first_line) << c.offset << ": " << result.err;
    }
}

// The subtype map has 16 entries: a silicon code past it has no subtype
// to compare with, and fails the silicon check alone. Code 15, the map's
// last entry, still has its subtype compared.
TEST_F(Verify, SiliconCodePastTheSubtypeMapFailsOnlyTheSiliconCheck) {
    struct Case {
        unsigned char code;
        std::string err;
    };
    for (const Case& c : {Case{15, "Subtype: expected 4, found 6\nSilicon: expected a known code, found 15\n"},
                          Case{16, "Silicon: expected a known code, found 16\n"},
                          Case{255, "Silicon: expected a known code, found 255\n"}}) {
        Bytes image = abc_image;
        image[61] = c.code;
        // With the checksum and CRC recomputed, err holds only the subtype and silicon results.
        const RunResult result = verify(with_sums_fixed(image));
        const std::string code = std::to_string(c.code);
        EXPECT_EQ(result.status, 1) << code;
        EXPECT_EQ(result.err, c.err) << code;
        // An unknown code is still listed, showing its raw value.
        EXPECT_NE(result.out.find("Silicon:          unknown (code " + code + ")\n"), std::string::npos) << code;
    }
}

// Both ends of the component range, 0 to 16383, are in it: images that
// packaging writes at either pass, and one past the top is refused naming
// the field.
TEST_F(Verify, ComponentRangeIncludesBothEnds) {
    write_file(dir_ / "in.rbf", "abc");
    // Packages in.rbf with --version=1.2.3 plus the given options and returns the written bytes.
    // After the insert, options[1] is the caller's first option, used to label a failure.
    auto packaged = [this](std::vector<std::string> options) {
        options.insert(options.begin(), "--version=1.2.3");
        options.insert(options.end(), {"in.rbf", "packaged.dat"});
        EXPECT_EQ(run_tool(options, dir_.path()).status, 0) << options[1];
        return read_file(dir_ / "packaged.dat");
    };
    // The out-of-range image is edited by hand from abc_image, then has its sums recomputed so the
    // component is the only fault.
    Bytes past_the_top = abc_image;
    past_the_top[46] = 0x00;  // the component is the word's high 16 bits: 0x4000
    past_the_top[47] = 0x40;
    struct Case {
        const char* what;
        Bytes image;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"16383", packaged({"--component=0x3fff"}), 0, ""},
        {"0", packaged({"--quillomere", "--component=0"}), 0, ""},
        {"16384", with_sums_fixed(past_the_top), 1, "Component: expected 0 to 16383, found 16384\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = verify(c.image);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

TEST_F(Verify, LargeImageThroughAPipe) {
    // A 1 MiB payload from a fixed seed, so every run packs the same bytes. Read from a pipe
    // through /dev/stdin, the image arrives as a stream that cannot be seeked.
    Bytes payload(1 << 20);
    std::mt19937 random(11);
    for (unsigned char& byte : payload) {
        // Each 32-bit draw is cut to its low 8 bits.
        byte = static_cast<unsigned char>(random());
    }
    write_file(dir_ / "in.rbf", payload);
    ASSERT_EQ(run_tool({"--version=1.0.0", "in.rbf", "out.dat"}, dir_.path()).status, 0);
    const RunResult piped = run_shell("cat '" + (dir_ / "out.dat") + "' | '" + tool + "' --verify /dev/stdin");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("Bitstream size:   1048576 bytes\n"), std::string::npos);

    // Extracting from the same pipe must give back the payload byte for byte.
    const RunResult extracted = run_shell("cat '" + (dir_ / "out.dat") + "' | '" + tool + "' --extract /dev/stdin '" +
                                          (dir_ / "back.rbf") + "'");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_file(dir_ / "back.rbf"), payload);
}

// Hands out at most a few bytes a read, as a slow pipe would, and counts
// them.
class TrickleIo : public Io {
public:
    // most_ caps every read, whatever size the caller asks for.
    explicit TrickleIo(std::size_t most) : most_(most) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        // Shrinks the request to at most most_ bytes before passing it to the base Io::read.
        const ssize_t n = Io::read(fd, buffer, std::min(size, most_));
        // A negative result or 0 adds nothing, so handed_out counts only bytes actually returned.
        handed_out += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }
    // Never reset; it keeps adding across every run that uses the same object.
    std::size_t handed_out = 0;

private:
    std::size_t most_;
};

// Piece sizes of 1 to 7 and 11 put read boundaries in the middle of header fields. The listing and
// errors must not change with the piece size.
TEST_F(Verify, ImageArrivingAFewBytesAtATime) {
    // A 1000-byte payload, longer than any piece, so the payload itself spans many reads.
    write_file(dir_ / "in.rbf", Bytes(1000, 0xFF));
    ASSERT_EQ(run_tool({"--version=1.0.0", "in.rbf", "out.dat"}, dir_.path()).status, 0);
    write_file(dir_ / "abc.dat", abc_image);
    Bytes cut = abc_image;
    cut.pop_back();
    write_file(dir_ / "cut.dat", cut);
    for (const std::size_t most : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 11u}) {
        // One TrickleIo serves all three runs for each piece size.
        TrickleIo io(most);
        EXPECT_EQ(run_in_process({"divezedoroze", "--verify", dir_ / "out.dat"}, io).status, 0) << most;
        const RunResult abc = run_in_process({"divezedoroze", "--verify", dir_ / "abc.dat"}, io);
        EXPECT_EQ(abc.out, banner + abc_listing) << most;
        // The cut image must give the same three lines as in CutOrExtendedImageIsRefused.
        const RunResult damaged = run_in_process({"divezedoroze", "--verify", dir_ / "cut.dat"}, io);
        EXPECT_EQ(damaged.err,
                  "File length: expected 80 bytes, found 79 bytes\n"
                  "Trailer byte: expected 0xff, found 0x63\n"
                  "CRC-32: expected 0xfe21020c, found 0x4a82a4ff\n")
            << most;
    }
}

// Past the length its headers allow (80 bytes here), an image is read
// one piece further and no more: pieces until one ends past that length,
// then one more to tell a file that ends there from one that goes on. A
// file that ends within that read is measured exactly, even when a piece
// ends right at the allowed length.
TEST_F(Verify, OverlongImageIsReadOnePieceFurtherAndNoMore) {
    // 1000 extra zero bytes, far more than two pieces, so reading the whole file would break the
    // bound checked below.
    Bytes overlong = abc_image;
    overlong.resize(abc_image.size() + 1000, 0);
    write_file(dir_ / "overlong.dat", overlong);
    Bytes one_more = abc_image;
    one_more.push_back(0);
    write_file(dir_ / "one_more.dat", one_more);
    struct Case {
        std::size_t piece;
        std::size_t most_handed_out;  // the 80 bytes, and two pieces
    };
    // Pieces of 1, 4 and 8 bytes end right at byte 80; pieces of 7 do not.
    for (const Case& c : {Case{1, 82}, Case{4, 88}, Case{7, 94}, Case{8, 96}}) {
        // The bound is 80 + 2 * piece. For pieces of 7, reads end at 77 and then 84, past 80, and
        // one more ends at 91, within 94. For pieces of 4 they end at 80, 84 and 88.
        TrickleIo io(c.piece);
        const RunResult result = run_in_process({"divezedoroze", "-q", "--verify", dir_ / "overlong.dat"}, io);
        EXPECT_EQ(result.status, 1) << c.piece;
        EXPECT_EQ(result.err, "File length: expected 80 bytes, found more than 80 bytes\n") << c.piece;
        // At least one byte past 80 must be read to learn that the file goes on.
        EXPECT_GT(io.handed_out, 80u) << c.piece;
        EXPECT_LE(io.handed_out, c.most_handed_out) << c.piece;

        TrickleIo exact_io(c.piece);
        // one_more.dat has a single extra byte, which ends inside the extra read, so its length is
        // reported as exactly 81. Its trailer is then found at byte 76, the CRC's low byte 0xa4.
        const RunResult exact = run_in_process({"divezedoroze", "-q", "--verify", dir_ / "one_more.dat"}, exact_io);
        EXPECT_EQ(exact.status, 1) << c.piece;
        EXPECT_EQ(exact.err,
                  "File length: expected 80 bytes, found 81 bytes\n"
                  "Trailer byte: expected 0xff, found 0xa4\n")
            << c.piece;
    }
}

// Of --report and --verify, the later one decides the output, and neither needs --version.
TEST_F(Verify, ModesNeedNoVersionAndTheLastOneWins) {
    write_file(dir_ / "image.dat", abc_image);
    EXPECT_EQ(run_tool({"--report", "--verify", "image.dat"}, dir_.path()).out, banner + abc_listing);
    const RunResult report = run_tool({"--verify", "--report", "image.dat"}, dir_.path());
    EXPECT_EQ(report.out,
              banner + "\ndudedera FPGA version 1.2.3.0\nUXT component: 8192 (0x2000) version: 1.2.3 (0x20001023)\n");
    // Each mode with no file name fails with status 1 and the usage text.
    for (const std::string mode : {"--verify", "--extract"}) {
        const RunResult missing = run_tool({"--version=1.0.0", mode}, dir_.path());
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "No input DAT file supplied.\n" + usage);
    }
    // --extract needs two names. With only one it prints nothing on stdout, not even the banner.
    const RunResult no_output = run_tool({"--extract", "image.dat"}, dir_.path());
    EXPECT_EQ(no_output.status, 1);
    EXPECT_EQ(no_output.out, "");
    EXPECT_EQ(no_output.err, "No output RBF file supplied.\n" + usage);
}

// Shares Verify's fixture and helpers under its own suite name.
class Extract : public Verify {};

TEST_F(Extract, ExtractThenPackageGivesTheSameImage) {
    write_file(dir_ / "image.dat", abc_image);
    RunResult result = run_tool({"--extract", "image.dat", "back.rbf"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir_ / "back.rbf"), bytes_of("abc"));
    // The extracted file's modification time becomes the image's recorded time, 0x5F000000.
    // Packaging then takes that time from the file, so the round trip rebuilds abc_image exactly.
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "back.rbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 0x5F000000);

    result = run_tool({"--version=1.2.3", "back.rbf", "again.dat"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir_ / "again.dat"), abc_image);
}

TEST_F(Extract, DamagedImageWritesNothing) {
    Bytes image = abc_image;
    // Flipping bit 6 of a payload byte leaves the headers intact, so only the CRC fails.
    image[73] ^= 0x40;
    write_file(dir_ / "image.dat", image);
    // An existing back.rbf must come through a failed extract unchanged.
    write_file(dir_ / "back.rbf", "old");
    const RunResult result = run_tool({"--extract", "image.dat", "back.rbf"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "CRC-32: expected 0x54d00f64, found 0x244a82a4\n");
    EXPECT_EQ(read_file(dir_ / "back.rbf"), bytes_of("old"));
    // The only entries should be image.dat and back.rbf.
    EXPECT_EQ(list_dir(dir_.path()).size(), 2u) << "a temporary file was left behind";

    // The output names the input under a different spelling; the tool still recognises it as the
    // same file and refuses.
    const RunResult itself = run_tool({"--extract", "image.dat", "./image.dat"}, dir_.path());
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.err, "*** Output file './image.dat' is the DAT file itself\n");
}

// A value is taken as decimal or after a lowercase 0x prefix, from 0 to 4294967295, and stored
// little-endian at bytes 48 to 51. "007" is read as decimal 7.
TEST(Timestamp, RecordedInsteadOfTheModificationTime) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    struct Case {
        std::string value;
        Bytes time;  // bytes 48 to 51 of the image
    };
    for (const Case& c :
         {Case{"0", {0, 0, 0, 0}}, Case{"4294967295", {0xFF, 0xFF, 0xFF, 0xFF}}, Case{"0x5F000000", {0, 0, 0, 0x5F}},
          Case{"0x5f000000", {0, 0, 0, 0x5F}}, Case{"1593835520", {0, 0, 0, 0x5F}}, Case{"007", {7, 0, 0, 0}}}) {
        const RunResult result =
            run_tool({"--timestamp=" + c.value, "--version=1.2.3", "in.rbf", "out.dat"}, dir.path());
        EXPECT_EQ(result.status, 0) << c.value;
        const Bytes image = read_file(dir / "out.dat");
        // The 3-byte payload keeps every image at 80 bytes, so the fixed offsets hold.
        ASSERT_EQ(image.size(), 80u);
        EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 52), c.time) << c.value;
    }
    // The "abc" image again, whatever the file's own time.
    ASSERT_EQ(run_tool({"--timestamp=1593835520", "--version=1.2.3", "in.rbf", "out.dat"}, dir.path()).status, 0);
    // The time is given explicitly, so the result matches abc_image even though in.rbf was only
    // just written.
    EXPECT_EQ(read_file(dir / "out.dat"), abc_image);

    // Rejected forms: empty, signed, space-led, past 32 bits, an uppercase 0X, a bare 0x, trailing
    // junk, a decimal point, and a decimal overflowing 64 bits. Each must fail before bad.dat is
    // created.
    for (const std::string bad : {"", "-1", "+5", " 5", "4294967296", "0x100000000", "0x", "0X10", "12a", "1.5", "0x5g",
                                  "99999999999999999999"}) {
        const RunResult result = run_tool({"--timestamp=" + bad, "--version=1.2.3", "in.rbf", "bad.dat"}, dir.path());
        EXPECT_EQ(result.status, 1) << bad;
        EXPECT_EQ(result.out, "") << bad;
        EXPECT_EQ(result.err, "Bad timestamp\n" + usage) << bad;
        EXPECT_FALSE(exists(dir / "bad.dat"));
    }
}

// The options after the usage text are laid out from the option table
// (options_test.cpp checks that it lists every option); these lines pin
// the layout: the name's column, a value's name, a short name, a help of
// two lines, and the text around the options.
TEST(Help, UsageThenEveryOtherOptionAndTheManual) {
    // The help text is the usage text, followed by the lines laid out from the option table.
    const std::string help = run_tool({"--help"}).out;
    ASSERT_TRUE(help.starts_with(usage)) << help;
    const std::string after_usage = help.substr(usage.size());
    EXPECT_TRUE(
        after_usage.starts_with("\n"
                                "  divezedoroze --verify [--json] [--sha256] [--key=public_key]... <DAT file>...\n"
                                "  divezedoroze --extract [--sha256] [--key=public_key]... <DAT file> <RBF file>\n"
                                "    --verify              List every field of a (DAT) file and check it whole\n"))
        << after_usage;
    // Each fragment begins with a newline, so it must start a line. The two-line entries also pin
    // the continuation's indent under the help column.
    for (const std::string_view lines : {
             "\n    --timestamp=seconds   Record this time instead of the RBF file's (0x prefix for hexadecimal)\n",
             "\n    --json                Print one JSON document of the image written, or with --verify\n"
             "                            of the images checked, instead of the listings\n",
             "\n    --quiet, -q           Print no banner and no copyright line\n",
             "\n    --passphrase-file=file Read the secret key's passphrase from this file, instead\n"
             "                            of asking for it on the terminal\n",
             "\n    --help, -h            Show this help\n",
         }) {
        EXPECT_NE(after_usage.find(lines), std::string::npos) << "missing:" << lines << "from:" << after_usage;
    }
    EXPECT_TRUE(
        after_usage.ends_with("    -V                    Show the tool's own version (not an image's)\n"
                              "    --                    End the options: every argument after it is a file name\n"
                              "  Options come before the file names. - is standard input as the DAT file\n"
                              "  that --report, --verify or --extract reads, and standard output as the\n"
                              "  output file; a file named - is reached as ./-. --verify takes any number\n"
                              "  of DAT files. SOURCE_DATE_EPOCH, when set, is the latest time recorded\n"
                              "  when --timestamp= is not given.\n"
                              "  Everything else, with every message and exit status: man divezedoroze\n"))
        << after_usage;
    // --help alone, its short form, or with a version or file name beside it gives status 0 and
    // the same text.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--version=1.0.0", "--help"}, {"--help", "in.rbf"}}) {
        const RunResult result = run_tool(args);
        EXPECT_EQ(result.status, 0) << args[0];
        EXPECT_EQ(result.out, help) << args[0];
        EXPECT_EQ(result.err, "") << args[0];
    }
    // An unknown option before --help is reported instead of the help. --helpme is refused rather
    // than taken as --help.
    const RunResult bad_first = run_tool({"--bogus", "--help"});
    EXPECT_EQ(bad_first.err, "Bad option: --bogus\n" + usage);
    EXPECT_EQ(run_tool({"--helpme", "x"}).err, "Bad option: --helpme\n" + usage);
}

}  // namespace
}  // namespace divezedoroze::test

// Report mode: an image's headers read back in order, with the two levels
// of failure, on both streams byte for byte.
#include "test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace divezedoroze::test {
namespace {

const std::string version_line = "\ndudedera FPGA version 1.2.3.0\n";
const std::string component_line = "UXT component: 8192 (0x2000) version: 1.2.3 (0x20001023)\n";

class Report : public ::testing::Test {
protected:
    RunResult report(const Bytes& image) {
        write_file(dir_ / "image.dat", image);
        return run_tool({"--report", "image.dat"}, dir_.path());
    }

    ScratchDir dir_;
};

struct Expected {
    int status;
    std::string out;  // after the banner
    std::string err;
};

// What the report makes of the "abc" image cut off after `length` bytes.
Expected for_truncation(std::size_t length) {
    if (length < 4) {
        return {1, "", "Not an ekupdate image\n"};
    }
    if (length < 8) {
        return {1, "", "Unrecognised header version\n"};
    }
    if (length < 12) {
        return {1, "", "Can't read image type\n"};
    }
    if (length < 32) {
        return {1, "", "Couldn't read ekupdate header\n"};
    }
    if (length < 40) {
        return {1, "", "Couldn't read ekupdate header (version)\n"};
    }
    if (length < 42) {
        return {0, version_line, "Not an FPGA header\n"};
    }
    if (length < 43) {
        return {0, version_line, "Wrong FPGA header version\n"};
    }
    if (length < 44) {
        return {0, version_line, "Wrong FPGA header length\n"};
    }
    if (length < 48) {
        return {0, version_line, "Can't read FPGA version\n"};
    }
    return {0, version_line + component_line, ""};
}

TEST_F(Report, ImageCutOffAtEveryPoint) {
    for (std::size_t length = 0; length <= abc_image.size(); ++length) {
        const RunResult result = report(Bytes(abc_image.begin(), abc_image.begin() + static_cast<long>(length)));
        const Expected expected = for_truncation(length);
        EXPECT_EQ(result.status, expected.status) << length;
        EXPECT_EQ(result.out, banner + expected.out) << length;
        EXPECT_EQ(result.err, expected.err) << length;
    }
}

TEST_F(Report, DamagedHeaderAtEachCheck) {
    struct Case {
        std::size_t offset;
        unsigned char value;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {0, 0xA4, {1, "", "Not an ekupdate image\n"}},
        {3, 0x00, {1, "", "Not an ekupdate image\n"}},
        {4, 0x05, {1, "", "Unrecognised header version\n"}},
        {7, 0x01, {1, "", "Unrecognised header version\n"}},
        {8, 0x05, {0, "", "Not an FPGA image\n"}},
        {11, 0x01, {0, "", "Not an FPGA image\n"}},
        {40, 0x50, {0, version_line, "Not an FPGA header\n"}},
        {41, 0x00, {0, version_line, "Not an FPGA header\n"}},
        {42, 0x02, {0, version_line, "Wrong FPGA header version\n"}},
        {43, 0x1F, {0, version_line, "Wrong FPGA header length\n"}},
        // Never looked at: the subtype, code size, header size, controller
        // versions, the rest of the FPGA header, payload, trailer and CRC.
        {12, 0x63, {0, version_line + component_line, ""}},
        {16, 0x00, {0, version_line + component_line, ""}},
        {20, 0x29, {0, version_line + component_line, ""}},
        {24, 0x09, {0, version_line + component_line, ""}},
        {70, 0x00, {0, version_line + component_line, ""}},
        {72, 0x00, {0, version_line + component_line, ""}},
        {75, 0x00, {0, version_line + component_line, ""}},
        {79, 0x00, {0, version_line + component_line, ""}},
    };
    for (const Case& c : cases) {
        Bytes image = abc_image;
        image[c.offset] = c.value;
        const RunResult result = report(image);
        EXPECT_EQ(result.status, c.expected.status) << c.offset;
        EXPECT_EQ(result.out, banner + c.expected.out) << c.offset;
        EXPECT_EQ(result.err, c.expected.err) << c.offset;
    }
}

TEST_F(Report, DiagnosticTypeAndTypeSevenFields) {
    Bytes image = abc_image;
    image[8] = 7;
    const RunResult result = report(image);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner + "\ndudedera diagnostic FPGA version 1.2.3.0\n" + component_line);
}

TEST_F(Report, RoundTripReadsBackWhatPackagingWrote) {
    write_file(dir_ / "in.rbf", "bitstream");
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--version=1.2.3"}, version_line + component_line},
        {{"--diagnostic", "--version=1.300.2.9", "--quillomere", "--component=0x1abc"},
         "\ndudedera diagnostic FPGA version 1.300.2.9\nUXT component: 6844 (0x1abc) version: 1.44.2 (0x1abc12c2)\n"},
        {{"--version=0xffff", "--component=16383"},
         "\ndudedera FPGA version 15.255.15.0\nUXT component: 16383 (0x3fff) version: 15.255.15 (0x3fffffff)\n"},
        {{"--version=65535.65535.17.65535", "--quillomere", "--component=0"},
         "\ndudedera FPGA version 65535.65535.17.65535\nUXT component: 0 (0x0) version: 15.255.1 (0xfff1)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("in.rbf");
        args.push_back("out.dat");
        ASSERT_EQ(run_tool(args, dir_.path()).status, 0);
        const RunResult result = run_tool({"--report", "out.dat"}, dir_.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner + c.out) << c.options[0];
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Report, BitstreamInPlaceOfAnImage) {
    const RunResult result = report(bytes_of("\xff\xff\xff\xff bitstream"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Not an ekupdate image\n");
}

TEST_F(Report, ReadsFromAPipeAndRefusesASecondName) {
    write_file(dir_ / "image.dat", abc_image);
    write_file(dir_ / "out.dat", "keep");
    const std::string piped_report = "cat '" + (dir_ / "image.dat") + "' | '" + tool + "' --report /dev/stdin";
    const RunResult piped = run_shell(piped_report);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, banner + version_line + component_line);
    EXPECT_EQ(piped.err, "");

    // A report writes no file: a name after the image's is a mistake,
    // refused before anything is read or written.
    const RunResult named = run_shell(piped_report + " '" + (dir_ / "out.dat") + "' '" + (dir_ / "new.dat") + "'");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "*** Unexpected argument '" + (dir_ / "out.dat") + "' after the file names\n" + usage);
    EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of("keep"));
    EXPECT_FALSE(exists(dir_ / "new.dat"));
}

// Counts what the report reads.
class CountingIo : public Io {
public:
    std::size_t bytes_read = 0;
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = Io::read(fd, buffer, size);
        bytes_read += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }
};

TEST_F(Report, ReadsOnlyTheHeadersItNeeds) {
    Bytes image = abc_image;
    image.resize(1 << 20, 0x11);
    write_file(dir_ / "big.dat", image);
    CountingIo io;
    const RunResult result = run_in_process({"divezedoroze", "--report", dir_ / "big.dat"}, io);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner + version_line + component_line);
    EXPECT_LE(io.bytes_read, 48u);
}

// Hands out the first reads in pieces of the sizes given, as a pipe does
// when its writer pauses, then as much as is asked for.
class PiecesIo : public Io {
public:
    explicit PiecesIo(std::vector<std::size_t> pieces) : pieces_(std::move(pieces)) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        if (next_ < pieces_.size()) {
            size = std::min(size, pieces_[next_++]);
        }
        return Io::read(fd, buffer, size);
    }

private:
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
};

// Headers that arrive in pieces read as headers that arrive whole: each
// piece is taken from the start of what was read.
TEST_F(Report, HeadersArrivingInPieces) {
    write_file(dir_ / "image.dat", abc_image);
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{10}, {1, 1, 1, 1, 1}, {4, 4, 4}, {39, 2}, {47}, {3, 10, 20, 5, 1}}) {
        std::string shown;
        for (const std::size_t piece : pieces) {
            shown += std::to_string(piece) + " ";
        }
        PiecesIo io(pieces);
        const RunResult result = run_in_process({"divezedoroze", "-q", "--report", dir_ / "image.dat"}, io);
        EXPECT_EQ(result.status, 0) << shown;
        EXPECT_EQ(result.out, version_line + component_line) << shown;
        EXPECT_EQ(result.err, "") << shown;
    }
    // Through a pipe: ten bytes, a pause, then the rest.
    const RunResult piped =
        run_shell("cd '" + dir_.path() + "' && { head -c 10 image.dat; sleep 0.2; tail -c +11 image.dat; } | '" + tool +
                  "' -q --report -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, version_line + component_line);
    EXPECT_EQ(piped.err, "");
}

// A read that fails is a failure naming the file and the system's reason,
// never the end of the image (which would print a complaint about the
// image instead, with status 0 past the image header).
TEST_F(Report, ReadErrorIsAFailureNotTheEndOfTheImage) {
    write_file(dir_ / "image.dat", abc_image);
    const std::string failure = "*** Couldn't read RBF file '" + (dir_ / "image.dat") + "': Input/output error\n";
    struct Case {
        long good_bytes;  // handed out before the read that fails
        std::string out;  // after the banner
    };
    for (const Case& c : {Case{0, ""}, Case{40, version_line}}) {
        FaultyIo io;
        io.reads_before_end = c.good_bytes;
        io.read_errno = EIO;
        const RunResult result = run_in_process({"divezedoroze", "--report", dir_ / "image.dat"}, io);
        EXPECT_EQ(result.status, 1) << c.good_bytes;
        EXPECT_EQ(result.out, banner + c.out) << c.good_bytes;
        EXPECT_EQ(result.err, failure) << c.good_bytes;
    }
}

TEST_F(Report, DirectoryIsRefusedAtOpen) {
    ASSERT_EQ(::mkdir((dir_ / "dir").c_str(), 0700), 0);
    const RunResult result = run_tool({"--report", "dir"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, "*** Couldn't open RBF file 'dir': Is a directory\n");
}

}  // namespace
}  // namespace divezedoroze::test

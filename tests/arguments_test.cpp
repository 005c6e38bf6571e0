// What the command line may hold: the file names after the options, and
// nothing after them; "--" and "-"; version and component values written
// whole. A mistake is a usage error before any file is opened.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace divezedoroze::test {
namespace {

const std::string bad_version = "Bad version number\n" + usage;
const std::string bad_component = "Bad component number\n" + usage;
const std::string default_range = "Component number out of range (8192 ... 16383)\n";
const std::string internal_range = "Component number out of range (0 ... 8191)\n";

std::string unexpected(const std::string& arg) {
    return "*** Unexpected argument '" + arg + "' after the file names\n" + usage;
}

std::string option_after(const std::string& arg) {
    return "*** Option '" + arg + "' comes after the file names\n" + usage;
}

std::string word_warning(const std::string& given, const std::string& recorded) {
    return "Warning: version " + given + " is recorded as " + recorded + " in the component/version word\n";
}

std::string shown(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " '" + arg + "'";
    }
    return text;
}

class Arguments : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(in_, "abc");
        set_mtime(in_, 0x5F000000);
        write_file(image_, abc_image);
    }

    // The scratch directory holds the bitstream and the image, and nothing
    // more.
    void expect_nothing_created(const std::string& what) {
        std::vector<std::string> names = list_dir(dir_.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"image.dat", "in.rbf"})) << what;
        // Nor the default output, where an in-process run would put it.
        EXPECT_FALSE(exists("fpga.bin")) << what;
    }

    ScratchDir dir_;
    const std::string in_ = dir_ / "in.rbf";
    const std::string image_ = dir_ / "image.dat";
    const std::string out_ = dir_ / "out.dat";
};

struct Case {
    std::vector<std::string> args;  // after the program name
    int status;
    std::string out;
    std::string err;
    bool writes_out = false;  // whether out.dat is made
};

TEST_F(Arguments, MistakesAreUsageErrorsBeforeAnyFileIsOpened) {
    const std::string missing = dir_ / "missing.rbf";
    const std::vector<Case> cases = {
        // No more names than the mode reads: two, or one for --report.
        {{"--version=1.0.0", in_, out_, "extra"}, 1, "", unexpected("extra")},
        {{"--version=1.0.0", missing, out_, "extra"}, 1, "", unexpected("extra")},
        {{in_, out_, "extra"}, 1, "", unexpected("extra")},
        {{"--extract", image_, out_, "extra", "more"}, 1, "", unexpected("extra")},
        {{"--report", image_, out_}, 1, "", unexpected(out_)},
        {{"--report", image_, "-"}, 1, "", unexpected("-")},
        // No option after the input, --verify's too.
        {{"in.dat", "--report"}, 1, "", option_after("--report")},
        {{in_, "--version=1.0.0"}, 1, "", option_after("--version=1.0.0")},
        {{"--version=1.0.0", in_, out_, "-q"}, 1, "", option_after("-q")},
        {{"--version=1.0.0", in_, "-x", out_}, 1, "", option_after("-x")},
        {{"--version=1.0.0", in_, "--", out_}, 1, "", option_after("--")},
        {{"--verify", image_, "--json"}, 1, "", option_after("--json")},
        {{"--verify", image_, image_, "--bogus"}, 1, "", option_after("--bogus")},
        // The first offending argument, in order, names the fault.
        {{"--version=1.0.0", in_, out_, "extra", "--json"}, 1, "", unexpected("extra")},
        {{"--version=1.0.0", in_, "--json", "extra"}, 1, "", option_after("--json")},
        {{"--report", image_, "extra", "-q"}, 1, "", unexpected("extra")},
        {{"--report", image_, "-q", "extra"}, 1, "", option_after("-q")},
        // "--" ends the options; with nothing after it, there is no input.
        {{"--version=1.0.0", "--"}, 1, "", "No input RBF file supplied.\n" + usage},
        {{"--report", "--"}, 1, "", "No input DAT file supplied.\n" + usage},
        {{"--", "--version=1.0.0", out_}, 1, "", "No version number provided.\n" + usage},
        {{"--version=1.0.0", "--", in_, out_, "extra"}, 1, "", unexpected("extra")},
        {{"--version=1.2.3", "--", in_, out_}, 0, banner, "", true},
        // "-" is no option: before the options end, it is the input.
        {{"-", out_}, 1, "", "No version number provided.\n" + usage},
        // Versions: three or four decimal parts of 0 to 65535, or 0x and at
        // most 0xFFFF; nothing else.
        {{"--version=1.2.3.4.5", in_, out_}, 1, "", bad_version},
        {{"--version=-1.2.3", in_, out_}, 1, "", bad_version},
        {{"--version=1.-2.3", in_, out_}, 1, "", bad_version},
        {{"--version=1.2.3-rc1", in_, out_}, 1, "", bad_version},
        {{"--version=65536.0.0", in_, out_}, 1, "", bad_version},
        {{"--version=1.2.65536.0", in_, out_}, 1, "", bad_version},
        {{"--version= 1.2.3", in_, out_}, 1, "", bad_version},
        {{"--version=1.2.3 ", in_, out_}, 1, "", bad_version},
        {{"--version=+1.2.3", in_, out_}, 1, "", bad_version},
        {{"--version=1.2.3.", in_, out_}, 1, "", bad_version},
        {{"--version=0x", in_, out_}, 1, "", bad_version},
        {{"--version=0x10000", in_, out_}, 1, "", bad_version},
        {{"--version=0x12g4", in_, out_}, 1, "", bad_version},
        {{"--version=0X1234", in_, out_}, 1, "", bad_version},
        {{"--report", "--version=1.2.3x", image_}, 1, "", bad_version},
        {{"--version=65535.65535.65535.65535", "--quillomere", "--component=0", in_, out_},
         0,
         banner,
         word_warning("65535.65535.65535", "15.255.15"),
         true},
        {{"--version=0xffff", in_, out_}, 0, banner, "", true},
        {{"--version=15.255.15", in_, out_}, 0, banner, "", true},
        // A version the component/version word cannot hold whole: packaged,
        // with a warning that -q leaves, before any file is opened; only
        // when packaging, and only once the options are sound.
        {{"--version=16.0.0", in_, out_}, 0, banner, word_warning("16.0.0", "0.0.0"), true},
        {{"-q", "--version=1.256.0.7", in_, out_}, 0, "", word_warning("1.256.0", "1.0.0"), true},
        {{"-q", "--version=17.300.18", in_, out_}, 0, "", word_warning("17.300.18", "1.44.2"), true},
        {{"-q", "--version=1.2.16", in_, out_}, 0, "", word_warning("1.2.16", "1.2.0"), true},
        {{"--version=16.0.0", missing, out_},
         1,
         banner,
         word_warning("16.0.0", "0.0.0") + "*** Couldn't open RBF file '" + missing + "': No such file or directory\n"},
        {{"--version=16.0.0", "--component=1", in_, out_}, 1, "", default_range},
        {{"--version=16.0.0", "--sha256", in_, "-"},
         1,
         "",
         "*** Option --sha256 prints on standard output, so output file '-' cannot be standard output\n"},
        {{"-q", "--report", "--version=16.0.0", image_},
         0,
         "\ndudedera FPGA version 1.2.3.0\nUXT component: 8192 (0x2000) version: 1.2.3 (0x20001023)\n",
         ""},
        // Components: decimal digits or 0x and hexadecimal digits, or -1
        // alone for none; whatever 32 bits hold is judged by the range.
        {{"--component=", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=0x", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=0X2000", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=9000xyz", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component= 8192", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=+8192", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=-2", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=-01", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--component=-1x", "--version=1.0.0", in_, out_}, 1, "", bad_component},
        {{"--report", "--component=abc", image_}, 1, "", bad_component},
        {{"--component=4294967295", "--version=1.0.0", in_, out_}, 1, "", default_range},
        {{"--component=0xFFFFFFFF", "--version=1.0.0", in_, out_}, 1, "", default_range},
        {{"--quillomere", "--component=4294967295", "--version=1.0.0", in_, out_}, 1, "", internal_range},
        {{"--component=4294967296", "--version=1.0.0", in_, out_}, 1, "", default_range},
        {{"--component=0x100002000", "--version=1.0.0", in_, out_}, 1, "", default_range},
        {{"--quillomere", "--component=-1", "--version=1.0.0", in_, out_},
         1,
         "",
         "No component number provided.\n" + usage},
        {{"--component=-1", "--version=1.2.3", in_, out_}, 0, banner, "", true},
        {{"--component=0008192", "--version=1.2.3", in_, out_}, 0, banner, "", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "divezedoroze");
        const RunResult result = run_in_process(args);
        EXPECT_EQ(result.status, c.status) << shown(c.args);
        EXPECT_EQ(result.out, c.out) << shown(c.args);
        EXPECT_EQ(result.err, c.err) << shown(c.args);
        EXPECT_EQ(exists(out_), c.writes_out) << shown(c.args);
        ::unlink(out_.c_str());
        expect_nothing_created(shown(c.args));
    }
}

// "--" lets a file name begin with '-'; the names after it are never
// scanned as options.
TEST_F(Arguments, DoubleDashEndsTheOptions) {
    write_file(dir_ / "-odd.rbf", "abc");
    set_mtime(dir_ / "-odd.rbf", 0x5F000000);
    const RunResult result = run_tool({"--version=1.2.3", "--", "-odd.rbf", "--silicon=A7"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, "");
    // The image of "abc" as A5, the default: the name was not an option.
    EXPECT_EQ(read_file(dir_ / "--silicon=A7"), abc_image);

    // --verify's names too.
    const RunResult verified = run_tool({"-q", "--verify", "--json", "--", "--silicon=A7", "-odd.rbf"}, dir_.path());
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.out.find("\"file\": \"--silicon=A7\",\n    \"ok\": true"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("\"file\": \"-odd.rbf\",\n    \"ok\": false"), std::string::npos) << verified.out;
}

// "-" as the output is standard output, as /dev/stdout is: the image
// there, the banner on standard error, and messages naming it "-".
TEST_F(Arguments, DashAsTheOutputIsStandardOutput) {
    RunResult result = run_tool({"--version=1.2.3", "in.rbf", "-"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(bytes_of(result.out), abc_image);
    EXPECT_EQ(result.err, banner);
    EXPECT_FALSE(exists(dir_ / "-"));

    result = run_tool({"-q", "--extract", "image.dat", "-"}, dir_.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "abc");
    EXPECT_EQ(result.err, "");

    // Appended to the very bitstream it packages: refused, by that name.
    result = run_shell("cd '" + dir_.path() + "' && '" + tool + "' --version=1.2.3 in.rbf - >>in.rbf");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, banner + "*** Output file '-' is the RBF file itself\n");
    EXPECT_EQ(read_file(in_), bytes_of("abc"));

    // A closed standard output takes no bytes, and no file takes its place.
    result = run_shell("cd '" + dir_.path() + "' && '" + tool + "' -q --version=1.2.3 in.rbf - >&-");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't open output file '-': Bad file descriptor\n");
    EXPECT_FALSE(exists(dir_ / "-"));
}

// "-" as the image read is standard input, from where it stands: a pipe,
// or a file positioned past what the caller read of it. A file named "-"
// is reached as "./-".
TEST_F(Arguments, DashAsTheImageReadIsStandardInput) {
    write_file(dir_ / "-", "not an image");
    Bytes prefixed = bytes_of("junk!");
    prefixed.insert(prefixed.end(), abc_image.begin(), abc_image.end());
    write_file(dir_ / "prefixed.dat", prefixed);
    const std::string report =
        "\ndudedera FPGA version 1.2.3.0\nUXT component: 8192 (0x2000) version: 1.2.3 (0x20001023)\n";
    struct ShellCase {
        std::string line;  // in the scratch directory, the tool as $T
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<ShellCase> cases = {
        {"$T -q --report - < image.dat", 0, report, ""},
        {"cat image.dat | $T -q --report -", 0, report, ""},
        {"cat image.dat | $T -q --verify --json - | grep '\"file\"'", 0, "    \"file\": \"-\",\n", ""},
        {"cat image.dat | $T -q --extract - back.rbf && cat back.rbf", 0, "abc", ""},
        {"$T -q --extract --sha256 - back.rbf < image.dat", 0,
         "1ff84ab17b72bc5be220a42123611883d483d3a7b974b4148f7a251adabeaec1  -\n"
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  back.rbf\n",
         ""},
        // Past the caller's five bytes, read twice (checked whole, then sent).
        {"{ dd bs=5 count=1 of=skipped 2>dd.err; $T -q --extract - -; } < prefixed.dat", 0, "abc", ""},
        {"{ dd bs=5 count=1 of=skipped 2>dd.err; $T -q --verify -; } < prefixed.dat | tail -n 1", 0,
         "CRC-32:           0x244a82a4 (ok)\n", ""},
        // The file named "-".
        {"$T -q --report ./- < image.dat", 1, "", "Not an ekupdate image\n"},
        {"$T -q --version=1.2.3 ./- out.dat < in.rbf && wc -c < out.dat", 0, "89\n", ""},
        // A bitstream must be measured before its image begins.
        {"$T -q --version=1.2.3 - out.dat < in.rbf", 1, "",
         "*** The RBF file must be a regular file; save standard input to a file first\n"},
        {"$T --version=1.2.3 -- - out.dat < in.rbf", 1, banner,
         "*** The RBF file must be a regular file; save standard input to a file first\n"},
    };
    for (const ShellCase& c : cases) {
        ::unlink(out_.c_str());
        const RunResult result = run_shell("cd '" + dir_.path() + "' && T='" + tool + "' && " + c.line);
        EXPECT_EQ(result.status, c.status) << c.line;
        EXPECT_EQ(result.out, c.out) << c.line;
        EXPECT_EQ(result.err, c.err) << c.line;
    }
    EXPECT_FALSE(exists(out_)) << "refused, yet an output was made";
}

// Refused before any output is opened: an output that exists keeps its
// bytes, and no file is made.
TEST_F(Arguments, DashAsTheBitstreamIsRefusedBeforeTheOutputIsOpened) {
    write_file(out_, "kept");
    const RunResult result = run_tool({"-q", "--version=1.2.3", "-", "out.dat"}, dir_.path(), in_);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** The RBF file must be a regular file; save standard input to a file first\n");
    EXPECT_EQ(read_file(out_), bytes_of("kept"));
    ::unlink(out_.c_str());
    expect_nothing_created("refused");
}

}  // namespace
}  // namespace divezedoroze::test

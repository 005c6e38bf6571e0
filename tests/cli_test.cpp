// The command line as users run it: the built executable, its streams and
// its exit status, for every usage error, the range error and a plain run.
#include "test_support.h"

#include <gtest/gtest.h>

namespace divezedoroze::test {
namespace {

// One run of the built tool: its arguments after the program name, the exit status it must give,
// and the exact text expected on standard output and standard error, where an empty string means
// nothing at all.
struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Usage errors end with the whole usage text, but the two range messages do not. So a range
// failure is told apart from a usage failure by its full standard error.
const std::string no_version = "No version number provided.\n" + usage;
const std::string bad_version = "Bad version number\n" + usage;
const std::string unknown_silicon = "Unknown FPGA silicon type.\n" + usage;
// Without --quillomere a component must lie in 8192 ... 16383. Values that wrap past 32 bits, like
// 4294975488 (0x100002000), still land here and are not read as 8192.
const std::string default_range = "Component number out of range (8192 ... 16383)\n";
const std::string internal_range = "Component number out of range (0 ... 8191)\n";

// Each case must hold its exact streams and status. Usage with no arguments is the only case that
// prints to standard output with status 0.
TEST(CommandLine, MessagesStreamsAndStatuses) {
    const std::vector<CliCase> cases = {
        {{}, 0, usage, ""},
        {{"in.rbf"}, 1, "", no_version},
        {{"in.rbf", "out.dat"}, 1, "", no_version},
        {{"in.dat", "--report"}, 1, "", "*** Option '--report' comes after the file names\n" + usage},
        {{"in.rbf", "--version=1.0.0"}, 1, "", "*** Option '--version=1.0.0' comes after the file names\n" + usage},
        {{"--version=1.0.0", "in.rbf", "out.dat", "x"},
         1,
         "",
         "*** Unexpected argument 'x' after the file names\n" + usage},
        {{"--version=1.2.3"}, 1, "", "No input RBF file supplied.\n" + usage},
        {{"--version=1.2.3", "--report"}, 1, "", "No input DAT file supplied.\n" + usage},
        {{"--report", "--version=1.2.3"}, 1, "", "No input DAT file supplied.\n" + usage},
        {{"--report", "--version=1.2", "in.dat"}, 1, "", bad_version},
        {{"--version=1.2", "in.rbf"}, 1, "", bad_version},
        {{"--version=", "in.rbf"}, 1, "", bad_version},
        {{"--version=-1.0.0", "in.rbf"}, 1, "", bad_version},
        {{"--component=8192", "in.rbf"}, 1, "", no_version},
        {{"--quillomere", "--version=1.0.0", "in.rbf"}, 1, "", "No component number provided.\n" + usage},
        {{"--quillomere", "--component=-1", "--version=1.0.0", "in.rbf"},
         1,
         "",
         "No component number provided.\n" + usage},
        {{"--component=0x1fff", "--version=1.0.0", "in.rbf"}, 1, "", default_range},
        {{"--component=16384", "--version=1.0.0", "in.rbf"}, 1, "", default_range},
        {{"--component=4294975488", "--version=1.0.0", "in.rbf"}, 1, "", default_range},
        {{"--component=0x100002000", "--version=1.0.0", "in.rbf"}, 1, "", default_range},
        {{"--component=-2", "--version=1.0.0", "in.rbf"}, 1, "", "Bad component number\n" + usage},
        {{"--component=4294967295", "--version=1.0.0", "in.rbf"}, 1, "", default_range},
        {{"--quillomere", "--component=8192", "--version=1.0.0", "in.rbf"}, 1, "", internal_range},
        {{"--quillomere", "--component=0x100001000", "--version=1.0.0", "in.rbf"}, 1, "", internal_range},
        // The range is checked after the version, and the version after the scan.
        {{"--component=1", "in.rbf"}, 1, "", no_version},
        {{"--silicon=a3", "--version=1.0.0", "in.rbf"}, 1, "", unknown_silicon},
        {{"--silicon=A33", "--version=1.0.0", "in.rbf"}, 1, "", unknown_silicon},
        {{"--silicon=", "in.rbf"}, 1, "", unknown_silicon},
        {{"--bogus", "in.rbf"}, 1, "", "Bad option: --bogus\n" + usage},
        {{"-", "in.rbf"}, 1, "", no_version},
        {{"--", "--bogus"}, 1, "", no_version},
        {{"--report=yes", "in.rbf"}, 1, "", "Bad option: --report=yes\n" + usage},
        {{"--version=1.0.0", "-x", "in.rbf"}, 1, "", "Bad option: -x\n" + usage},
        {{"--version=1.0.0", "missing.rbf"},
         1,
         banner,
         "*** Couldn't open RBF file 'missing.rbf': No such file or directory\n"},
        {{"--report", "missing.dat"},
         1,
         banner,
         "*** Couldn't open RBF file 'missing.dat': No such file or directory\n"},
        {{"--version=1.0.0", "in.rbf", "no/such/dir.dat"},
         1,
         banner,
         "*** Couldn't open output file 'no/such/dir.dat': No such file or directory\n"},
        {{"--version=1.2.3", "in.rbf", "out.dat"}, 0, banner, ""},
        {{"--component=8192", "--version=1.0.0", "in.rbf", "out.dat"}, 0, banner, ""},
        {{"--component=0x3fff", "--version=1.0.0", "in.rbf", "out.dat"}, 0, banner, ""},
        {{"--quillomere", "--component=0x1fff", "--version=1.0.0", "in.rbf", "out.dat"}, 0, banner, ""},
        {{"--quillomere", "--component=0", "--version=0x0", "in.rbf", "out.dat"}, 0, banner, ""},
    };
    // Every case gets a fresh directory holding a three-byte in.rbf. An output left by one case
    // therefore cannot satisfy the next.
    for (const CliCase& c : cases) {
        ScratchDir dir;
        write_file(dir / "in.rbf", "abc");
        // The run's working directory is the scratch directory, so the relative names in the
        // arguments resolve inside it.
        const RunResult result = run_tool(c.args, dir.path());
        // The quoted argument list is streamed after each failed expectation, so a failure names
        // the case that caused it.
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += " '" + arg + "'";
        }
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
        // Nothing but a successful packaging run leaves an output behind.
        EXPECT_EQ(exists(dir / "out.dat"), c.status == 0 && !c.args.empty()) << shown;
        // Every case that packages names out.dat, so the default output name must never appear,
        // not even after a usage or range error.
        EXPECT_FALSE(exists(dir / "fpga.bin")) << shown;
    }
}

TEST(CommandLine, DefaultOutputAndOutputNamedLikeAnOption) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    RunResult result = run_tool({"--version=1.0.0", "in.rbf"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // 80 bytes is the three-byte payload plus the 77 bytes the image adds around any payload.
    EXPECT_EQ(read_file(dir / "fpga.bin").size(), 80u);

    // After "--", a name that looks like an option is a name.
    result = run_tool({"--version=1.0.0", "--", "in.rbf", "--silicon=A7"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const Bytes image = read_file(dir / "--silicon=A7");
    // ASSERT stops the test here, so the index below is never read past a short image.
    ASSERT_EQ(image.size(), 80u);
    EXPECT_EQ(image[61], 2) << "the silicon option after the input must not be scanned";
}

TEST(CommandLine, UsageTextIsExact) {
    const RunResult result = run_tool({});
    // The length is checked apart from the text, so a changed size shows at once even when the
    // diff of the long text is hard to read.
    EXPECT_EQ(result.out.size(), 693u);
    EXPECT_EQ(result.out, usage);
}

TEST(CommandLine, OutputThatCannotBeWrittenIsAFailure) {
    ScratchDir dir;
    // The test needs a device node to which every write fails. Without the privilege to make one,
    // the test is skipped rather than failed.
    if (!make_device(dir / "full", full_device)) {
        GTEST_SKIP() << "cannot make a full device node here (needs root, and a mount that allows devices)";
    }
    write_file(dir / "image.dat", abc_image);
    // With -q nothing goes out before the end: the last flush of standard
    // output is what fails.
    for (const std::string mode : {"--report", "--verify", "-q --report", "-q --verify", "-q --verify --json"}) {
        std::string line = "'" + tool + "' ";
        line += mode;
        // Standard output is redirected to the device node. The tool's own output, not its file
        // handling, is what fails.
        line += " '" + dir.path() + "/image.dat' >'" + dir.path() + "/full'";
        const RunResult result = run_shell(line);
        // Each mode must end with status 1 and the same one-line message, whether output is
        // written as it goes or flushed at the end.
        EXPECT_EQ(result.status, 1) << mode;
        EXPECT_EQ(result.err, "*** Couldn't write standard output\n") << mode;
    }
}

TEST(CommandLine, EmptyArgumentVectorInProcess) {
    // The kernel never starts a program without its name, so only a run in
    // process can see this.
    const RunResult result = run_in_process({});
    // An empty vector carries no program name. Unlike the run_tool({}) case, which prints usage on
    // standard output with status 0, this is treated as a missing input: status 1, usage on
    // standard error.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No input RBF file supplied.\n" + usage);
}

}  // namespace
}  // namespace divezedoroze::test

// The tool as release scripts call it: standard output that carries the
// output file or a JSON document holds nothing else, -q silences the
// banner, --verify checks every image named and everything packaging
// guarantees, reads end, and no failure ends in an abort or a false 0.
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace divezedoroze::test {
namespace {

// Images with a valid header checksum and CRC that packaging could never
// have written.
const Bytes flags_two_image = {
    0xA5, 0xF1, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4F, 0x53, 0x01, 0x20, 0x23, 0x10, 0x00, 0x20,
    0x00, 0x00, 0x00, 0x5F, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x01, 0x61, 0x62, 0x63, 0xFF, 0xD6, 0xFF, 0xE6, 0x96,
};
const Bytes packed_1_2_4_image = {
    0xA5, 0xF1, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4F, 0x53, 0x01, 0x20, 0x24, 0x10, 0x00, 0x20,
    0x00, 0x00, 0x00, 0x5F, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x01, 0x61, 0x62, 0x63, 0xFF, 0x89, 0xA0, 0xDA, 0x81,
};

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

class Scripting : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "in.rbf", "abc");
        set_mtime(dir_ / "in.rbf", 0x5F000000);
        write_file(dir_ / "abc.dat", abc_image);
    }

    // Runs a shell command line in the scratch directory, the tool as $T.
    RunResult shell(const std::string& line) {
        return run_shell("cd " + quoted(dir_.path()) + " && T=" + quoted(tool) + " && " + line);
    }

    ScratchDir dir_;
};

TEST_F(Scripting, OutputThatIsStandardOutputGetsOnlyItsBytes) {
    RunResult result = shell("$T --version=1.2.3 in.rbf /dev/stdout | cat");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(bytes_of(result.out), abc_image);
    EXPECT_EQ(result.err, banner);

    result = shell("$T --extract abc.dat /dev/stdout | cat");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "abc");
    EXPECT_EQ(result.err, banner);

    // Standard output redirected to the output file itself.
    result = shell("$T --extract abc.dat back.rbf > back.rbf && cat back.rbf");
    EXPECT_EQ(result.out, "abc");
    EXPECT_EQ(result.err, banner);

    // Standard output on a file: the bytes go where the caller's descriptor
    // stands, beside what the script writes, appended where it appends.
    result = shell("{ printf HDR; $T -q --version=1.2.3 in.rbf /dev/stdout; printf TRL; } > both.bin");
    EXPECT_EQ(result.status, 0) << result.err;
    Bytes expected = bytes_of("HDR");
    expected.insert(expected.end(), abc_image.begin(), abc_image.end());
    expected.insert(expected.end(), {'T', 'R', 'L'});
    EXPECT_EQ(read_file(dir_ / "both.bin"), expected);
    result = shell("for i in 1 2; do $T -q --extract abc.dat /dev/stdout >> twice.rbf; done");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "twice.rbf"), bytes_of("abcabc"));

    // A closed standard output takes no bytes, and says so.
    result = shell("$T -q --extract abc.dat /dev/stdout >&-");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't open output file '/dev/stdout': Bad file descriptor\n");
}

// The time the image records goes on a file the run replaces, never on
// the file standard output is redirected to: that one is the caller's.
TEST_F(Scripting, ExtractGivesTheRecordedTimeOnlyToAFileItReplaces) {
    struct Case {
        std::string line;
        std::string file;
        bool gets_time;
    };
    for (const Case& c : {Case{"$T -q --extract abc.dat /dev/stdout > redirected.rbf", "redirected.rbf", false},
                          Case{"$T -q --extract abc.dat replaced.rbf", "replaced.rbf", true}}) {
        write_file(dir_ / c.file, "old");
        const RunResult result = shell(c.line);
        EXPECT_EQ(result.status, 0) << c.line << ": " << result.err;
        EXPECT_EQ(read_file(dir_ / c.file), bytes_of("abc")) << c.line;
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec == 0x5F000000, c.gets_time) << c.line;
    }
}

TEST_F(Scripting, QuietDropsOnlyTheBannerAndTheCopyrightLine) {
    for (const std::string quiet : {"-q", "--quiet"}) {
        RunResult result = run_tool({quiet, "--version=1.2.3", "in.rbf", "out.dat"}, dir_.path());
        EXPECT_EQ(result.status, 0) << quiet;
        EXPECT_EQ(result.out, "") << quiet;
        EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image) << quiet;

        result = run_tool({quiet, "--report", "abc.dat"}, dir_.path());
        EXPECT_EQ(result.out,
                  "\ndudedera FPGA version 1.2.3.0\nUXT component: 8192 (0x2000) version: 1.2.3 (0x20001023)\n");

        result = run_tool({quiet, "--verify", "abc.dat"}, dir_.path());
        EXPECT_EQ(result.out.substr(0, 30), "Image magic:      0x0106f1a5\nH") << quiet;

        result = run_tool({quiet, "--version=1.2.3"}, dir_.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "No input RBF file supplied.\n" + usage);
    }
}

TEST_F(Scripting, VerifyRefusesWhatPackagingNeverWrites) {
    struct Case {
        const Bytes& image;
        std::string err;
    };
    for (const Case& c :
         {Case{flags_two_image, "Compression flags: expected 0 or 1, found 2\n"},
          Case{packed_1_2_4_image, "Packed version: expected 1.2.3 (0x1023), found 1.2.4 (0x1024)\n"}}) {
        write_file(dir_ / "crafted.dat", c.image);
        RunResult result = run_tool({"--verify", "crafted.dat"}, dir_.path());
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
        result = run_tool({"--extract", "crafted.dat", "out.rbf"}, dir_.path());
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_FALSE(exists(dir_ / "out.rbf")) << c.err;
    }
    // Version parts wider than the packed word still pass.
    for (const std::string version : {"--version=300.700.17.5", "--version=0x1234", "--version=65535.65535.65535"}) {
        ASSERT_EQ(run_tool({version, "in.rbf", "wide.dat"}, dir_.path()).status, 0) << version;
        const RunResult result = run_tool({"--verify", "wide.dat"}, dir_.path());
        EXPECT_EQ(result.status, 0) << version << ": " << result.err;
    }
}

TEST_F(Scripting, EndlessStreamsAreNotReadForever) {
    RunResult result = shell("timeout 60 $T -q --verify /dev/zero");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("File length: expected 77 bytes, found more than 77 bytes\n"), std::string::npos)
        << result.err;

    result = shell("cat abc.dat /dev/zero | timeout 60 $T -q --verify /dev/stdin");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "File length: expected 80 bytes, found more than 80 bytes\n");
    EXPECT_NE(result.out.find("CRC-32:           not checked\n"), std::string::npos) << result.out;

    result = shell("cat abc.dat /dev/zero | timeout 60 $T -q --extract /dev/stdin out.rbf");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "File length: expected 80 bytes, found more than 80 bytes\n");
    EXPECT_FALSE(exists(dir_ / "out.rbf"));
}

TEST_F(Scripting, VerifyChecksEveryImageNamed) {
    Bytes damaged = abc_image;
    damaged[73] = 'x';
    write_file(dir_ / "bad.dat", damaged);
    const std::string crc_line = "CRC-32: expected 0x35fba402, found 0x244a82a4\n";
    RunResult result = run_tool({"-q", "--verify", "bad.dat", "abc.dat", "bad.dat"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "bad.dat: " + crc_line + "bad.dat: " + crc_line);
    EXPECT_EQ(result.out.substr(0, 9), "bad.dat:\n");
    EXPECT_NE(result.out.find("\nabc.dat:\nImage magic:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nbad.dat:\nImage magic:"), std::string::npos) << result.out;

    // A file that cannot be opened keeps its place, and its line names it.
    result = run_tool({"-q", "--verify", "abc.dat", "missing.dat", "abc.dat"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "missing.dat: Couldn't open DAT file 'missing.dat': No such file or directory\n");
    EXPECT_NE(result.out.find("\n\nmissing.dat:\n\nabc.dat:\nImage magic:"), std::string::npos) << result.out;

    result = run_tool({"-q", "--verify", "abc.dat", "abc.dat"}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;

    // One file: a plain listing, unprefixed failures, as always.
    result = run_tool({"-q", "--verify", "bad.dat"}, dir_.path());
    EXPECT_EQ(result.err, crc_line);
    EXPECT_EQ(result.out.substr(0, 12), "Image magic:");
}

// The "abc" image's header fields as the JSON document prints them: the
// same in every object below.
const std::string abc_header_fields_json = R"(    "image_magic": 17232293,
    "header_version": 4,
    "type": 6,
    "type_name": "FPGA",
    "subtype": 6,
    "code_size": 36,
    "header_size": 40,
    "controller_version_min": 3,
    "controller_version_max": 3,
    "version_major": 1,
    "version_minor": 2,
    "version_revision": 3,
    "version_build": 0,
    "fpga_magic": 21327,
    "fpga_header_version": 1,
    "fpga_header_length": 32,
    "component_version_word": 536875043,
    "component": 8192,
    "packed_major": 1,
    "packed_minor": 2,
    "packed_revision": 3,
    "modification_time": 1593835520,
    "payload_size": 3,
    "flags": 1,
    "compression": "compressed",
    "attributes": 0,
    "part": "production part, normal power",
    "silicon": 2,
    "silicon_name": "A5",
    "reserved": [
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0
    ],
    "header_checksum": 379,
    "computed_header_checksum": 379,
)";

// An object of the document for an image with the "abc" image's headers,
// whatever follows them; `tail` is every line after the header fields.
std::string abc_object_json(const std::string& file, bool ok, const std::string& tail) {
    return "  {\n    \"file\": \"" + file + "\",\n    \"ok\": " + (ok ? "true" : "false") + ",\n" +
           abc_header_fields_json + tail + "  }";
}

std::string document_json(const std::vector<std::string>& objects) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        text += objects[i] + (i + 1 < objects.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

// An image that cannot be read takes its place in the document with its
// error, and the images after it are still read and checked: one
// document, its keys in the order of the fields, the banner on standard
// error.
TEST_F(Scripting, JsonIsOneDocumentEvenWithAnUnreadableImage) {
    Bytes damaged = abc_image;
    damaged[73] = 'x';
    write_file(dir_ / "bad.dat", damaged);
    const RunResult result = run_tool({"--verify", "--json", "missing.dat", "abc.dat", "bad.dat"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, banner +
                              "missing.dat: Couldn't open DAT file 'missing.dat': No such file or directory\n"
                              "bad.dat: CRC-32: expected 0x35fba402, found 0x244a82a4\n");
    const std::string missing = R"(  {
    "file": "missing.dat",
    "ok": false,
    "error": "Couldn't open DAT file 'missing.dat': No such file or directory",
    "failures": []
  })";
    const std::string sound = abc_object_json("abc.dat", true, R"(    "file_length": 80,
    "trailer": 255,
    "crc": 608862884,
    "computed_crc": 608862884,
    "failures": []
)");
    const std::string bad = abc_object_json("bad.dat", false, R"(    "file_length": 80,
    "trailer": 255,
    "crc": 608862884,
    "computed_crc": 905683970,
    "failures": [
      {
        "field": "CRC-32",
        "expected": "0x35fba402",
        "found": "0x244a82a4"
      }
    ]
)");
    EXPECT_EQ(result.out, document_json({missing, sound, bad}));
}

// One image named, which cannot be read: still one document, with its
// object holding the error, and the error on standard error as for any
// run.
TEST_F(Scripting, JsonOfOneUnreadableImageIsStillADocument) {
    write_file(dir_ / "short.dat", Bytes(abc_image.begin(), abc_image.begin() + 10));
    struct Case {
        std::string file;
        std::string error;
    };
    for (const Case& c : {Case{"missing.dat", "Couldn't open DAT file 'missing.dat': No such file or directory"},
                          Case{"short.dat", "Image 'short.dat' is too short for its headers (10 of 72 bytes)"}}) {
        const RunResult result = run_tool({"-q", "--verify", "--json", c.file}, dir_.path());
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_EQ(result.out, "[\n  {\n    \"file\": \"" + c.file + "\",\n    \"ok\": false,\n    \"error\": \"" +
                                  c.error + "\",\n    \"failures\": []\n  }\n]\n")
            << c.file;
        EXPECT_EQ(result.err, (c.file == "missing.dat" ? "*** " : "") + c.error + "\n") << c.file;
    }
}

// With no trailer byte and CRC where the end of the file shows them, those
// fields are null: in an image cut short past its length, whose length is
// null too, and in one too short to hold them.
TEST_F(Scripting, JsonOfImagesWithoutTheirTailHasNulls) {
    write_file(dir_ / "short.dat", Bytes(abc_image.begin(), abc_image.begin() + 74));
    const std::string cut_short = abc_object_json("/dev/stdin", false, R"(    "file_length": null,
    "trailer": null,
    "crc": null,
    "computed_crc": null,
    "failures": [
      {
        "field": "File length",
        "expected": "80 bytes",
        "found": "more than 80 bytes"
      }
    ]
)");
    const std::string too_short = abc_object_json("short.dat", false, R"(    "file_length": 74,
    "trailer": null,
    "crc": null,
    "computed_crc": null,
    "failures": [
      {
        "field": "File length",
        "expected": "80 bytes",
        "found": "74 bytes"
      },
      {
        "field": "Trailer byte and CRC-32",
        "expected": "5 bytes after the headers",
        "found": "2"
      }
    ]
)");
    struct Case {
        std::string line;
        std::string object;
        std::string err;
    };
    for (const Case& c : {Case{"cat abc.dat /dev/zero | timeout 60 $T -q --verify --json /dev/stdin", cut_short,
                               "File length: expected 80 bytes, found more than 80 bytes\n"},
                          Case{"$T -q --verify --json short.dat", too_short,
                               "File length: expected 80 bytes, found 74 bytes\n"
                               "Trailer byte and CRC-32: expected 5 bytes after the headers, found 2\n"}}) {
        const RunResult result = shell(c.line);
        EXPECT_EQ(result.status, 1) << c.line;
        EXPECT_EQ(result.out, document_json({c.object})) << c.line;
        EXPECT_EQ(result.err, c.err) << c.line;
    }
}

TEST_F(Scripting, JsonStaysValidForAnyFileNameAndNeedsVerify) {
    const std::string odd = std::string("caf\xE9 \"q\"\\\n.dat");  // Latin-1, quotes, a newline
    write_file(dir_ / odd, abc_image);
    RunResult result = run_tool({"-q", "--verify", "--json", odd}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document[0]["file"], "caf\xEF\xBF\xBD \"q\"\\\n.dat");

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--json", "--extract", "x", "y"}, {"--json", "--report", "x"}}) {
        result = run_tool(args, dir_.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Option --json needs --verify, or packaging.\n" + usage);
    }
}

// Runs the tool with standard output on a full device (`full`, made in
// `dir`), as a script whose disk filled up would.
RunResult run_with_full_stdout(const std::vector<std::string>& args, const std::string& dir) {
    const std::string full_path = dir + "/full";
    return run_tool(args, dir, "", [full_path] {
        const int full = ::open(full_path.c_str(), O_WRONLY);
        return full >= 0 && ::dup2(full, 1) >= 0;
    });
}

TEST_F(Scripting, StandardOutputThatCannotBeWrittenFailsTheRun) {
    if (!make_device(dir_ / "full", full_device)) {
        GTEST_SKIP() << "cannot make a full device node here (needs root, and a mount that allows devices)";
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--help"}, {"-V"}, {"--report", "abc.dat"}}) {
        const RunResult result = run_with_full_stdout(args, dir_.path());
        EXPECT_EQ(result.status, 1) << (args.empty() ? "usage" : args[0]);
        EXPECT_EQ(result.err, "*** Couldn't write standard output\n") << (args.empty() ? "usage" : args[0]);
    }
    // The banner is found unwritable before any file is opened.
    write_file(dir_ / "out.dat", "old");
    RunResult result = run_with_full_stdout({"--version=1.2.3", "in.rbf", "out.dat"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of("old"));
    result = run_with_full_stdout({"--extract", "abc.dat", "back.rbf"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(exists(dir_ / "back.rbf"));
    // Quiet, nothing is written there, and nothing fails.
    result = run_with_full_stdout({"-q", "--version=1.2.3", "in.rbf", "out.dat"}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
}

TEST_F(Scripting, ShortOfMemoryEndsWithAMessageNeverAnAbort) {
#ifdef DIVEZEDOROZE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here allows";
#else
    for (rlim_t limit = 4u << 20; limit <= 10u << 20; limit += 16u << 10) {
        const RunResult result = run_tool({"--version=1.2.3", "in.rbf", "out.dat"}, dir_.path(), "", [limit] {
            const struct rlimit as = {limit, limit};
            return ::setrlimit(RLIMIT_AS, &as) == 0;
        });
        ASSERT_LT(result.status, 128) << limit << ": killed by signal " << result.status - 128 << ": " << result.err;
        if (result.status == 127) {
            continue;  // the dynamic loader itself found too little room
        }
        EXPECT_TRUE(result.status == 0 || (result.status == 1 && result.err == "*** Out of memory\n"))
            << limit << ": " << result.status << ": " << result.err;
        if (result.status == 0) {
            EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image) << limit;
        }
    }
#endif
}

TEST_F(Scripting, VersionOptionAndTheImagesVersion) {
    RunResult result = run_tool({"-V"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "divezedoroze 3.3.0\n");
    EXPECT_EQ(result.err, "");
    // A bare --version is the image's version without its value: an error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--version", "1.2.3", "in.rbf"}}) {
        result = run_tool(args, dir_.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Bad option: --version\n" + usage);
    }
}

TEST_F(Scripting, SourceDateEpochClampsTheRecordedTime) {
    struct Case {
        std::string epoch;  // the variable's value
        std::string extra;  // another option
        std::uint32_t recorded;
    };
    // The bitstream is from 0x5F000000.
    for (const Case& c : {Case{"1000", "", 1000}, Case{"4294967295", "", 0x5F000000},
                          Case{"1596000000", "", 0x5F000000}, Case{"0", "", 0}, Case{"1000", "--timestamp=77", 77}}) {
        const RunResult result =
            shell("SOURCE_DATE_EPOCH=" + c.epoch + " $T -q " + c.extra + " --version=1.2.3 in.rbf out.dat");
        ASSERT_EQ(result.status, 0) << c.epoch << ": " << result.err;
        EXPECT_EQ(le32_at(read_file(dir_ / "out.dat"), 48), c.recorded) << c.epoch << " " << c.extra;
    }
    // A time before 1970 cannot be recorded; it is clamped too.
    set_mtime(dir_ / "in.rbf", -5);
    ASSERT_EQ(shell("SOURCE_DATE_EPOCH=5 $T -q --version=1.2.3 in.rbf out.dat").status, 0);
    EXPECT_EQ(read_file(dir_ / "out.dat")[48], 5);
    EXPECT_EQ(read_file(dir_ / "out.dat")[51], 0);
    ::unlink((dir_ / "out.dat").c_str());
    for (const std::string bad : {"", "x", "-1", "4294967296", "0x10", "12 ", "1.5"}) {
        const RunResult result = shell("SOURCE_DATE_EPOCH='" + bad + "' $T --version=1.2.3 in.rbf out.dat");
        EXPECT_EQ(result.status, 1) << bad;
        EXPECT_EQ(result.err,
                  "*** SOURCE_DATE_EPOCH '" + bad + "' is not a decimal number of seconds from 0 to 4294967295\n")
            << bad;
        EXPECT_FALSE(exists(dir_ / "out.dat")) << bad;
    }
    // Only packaging reads it, and only without --timestamp=, which wins.
    EXPECT_EQ(shell("SOURCE_DATE_EPOCH=x $T -q --verify abc.dat").status, 0);
    EXPECT_EQ(shell("SOURCE_DATE_EPOCH=x $T -q --timestamp=7 --version=1.2.3 in.rbf out.dat").status, 0);
    EXPECT_EQ(read_file(dir_ / "out.dat")[48], 7);
}

}  // namespace
}  // namespace divezedoroze::test

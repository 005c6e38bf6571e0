// --sha256 gives the digests sha256sum gives, in the same pass as the CRC,
// and --json records what packaging wrote; neither says anything about a
// run that failed.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace divezedoroze::test {
namespace {

// The digests below were computed once with sha256sum, of the bitstreams
// and of the images packaged from them with
// --version=1.2.3 --timestamp=1600000000.
struct DigestCase {
    const char* what;
    // Writes the input bitstream at the given path, so each case builds its own file inside a
    // fresh scratch directory.
    std::function<void(const std::string& path)> make_bitstream;
    std::string bitstream_sha256;
    std::string image_sha256;
};

// The vector is a function-local static, built on the first call and shared by both tests that
// loop over the cases.
const std::vector<DigestCase>& digest_cases() {
    static const std::vector<DigestCase> cases{
        {"the smallest image, of one byte", [](const std::string& path) { write_file(path, "x"); },
         "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881",
         "045d9c317b593818574706baefc98951b689c2e2853d46001f4b848b1ca7c018"},
        {"a payload across the writer's 256 KiB block",
         [](const std::string& path) {
             // 262144 bytes is 256 KiB, the size of the writer's block that the case's label
             // names.
             Bytes bytes(262144);
             for (std::size_t i = 0; i < bytes.size(); ++i) {
                 // 131 is odd, so any 256 consecutive bytes of this pattern hold each byte value
                 // once.
                 bytes[i] = static_cast<unsigned char>((i * 131 + 7) & 0xFF);
             }
             write_file(path, bytes);
         },
         "1add1d2db4e3ac318984963881b06008841659774344f210ab53211cff9c6d04",
         "e70496d16dd46a89e0c6f6620b7a06e517b7ab2d01ce5c220fe7fb44a1399669"},
        {"a sparse 64 MiB and one byte", [](const std::string& path) { make_sparse_file(path, (64 << 20) + 1); },
         "91990977345985aaf03af1358f4f989d7eaf985b58529efb72f613c588f6599a",
         "37193effd123f9d1e3ef961bc38d0069dbe8d6b61769238912cb19cfabc90c85"},
    };
    return cases;
}

// Lines as sha256sum prints them, for names that need no escape.
std::string sums_of(const std::vector<std::pair<std::string, std::string>>& digests_and_names) {
    // Each line is the digest, two spaces, the name and a newline, with no escaping, so only plain
    // names may be passed here.
    std::string text;
    for (const auto& [digest, name] : digests_and_names) {
        text += digest;
        text += "  ";
        text += name;
        text += '\n';
    }
    return text;
}

// For every case the image is packaged, verified as text, verified as JSON and extracted again,
// all in process, and the digests must agree at every step.
TEST(Digests, PackagingVerifyAndExtractGiveWhatSha256sumGives) {
    for (const DigestCase& c : digest_cases()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string rbf = dir / "in.rbf";
        const std::string dat = dir / "in.dat";
        c.make_bitstream(rbf);

        // Packaging prints the input bitstream's line first and the written image's line second.
        RunResult result =
            run_in_process({"divezedoroze", "--sha256", "--version=1.2.3", "--timestamp=1600000000", rbf, dat});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, sums_of({{c.bitstream_sha256, rbf}, {c.image_sha256, dat}}));
        // Standard error holds the banner and nothing else, because the digests go to standard
        // output alone.
        EXPECT_EQ(result.err, banner);  // standard output carries the digests alone

        // With --verify the digest lines come last in the output, so only that suffix is compared.
        result = run_in_process({"divezedoroze", "-q", "--verify", "--sha256", dat});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string digest_lines =
            "Image SHA-256:    " + c.image_sha256 + "\nBitstream SHA-256: " + c.bitstream_sha256 + "\n";
        // Checked first so that the substr below cannot start before the beginning of the output.
        ASSERT_GE(result.out.size(), digest_lines.size());
        EXPECT_EQ(result.out.substr(result.out.size() - digest_lines.size()), digest_lines);

        result = run_in_process({"divezedoroze", "-q", "--verify", "--json", "--sha256", dat});
        ASSERT_EQ(result.status, 0) << result.err;
        // The document is an array, and element 0 describes the one image that was verified.
        const nlohmann::json document = nlohmann::json::parse(result.out);
        EXPECT_EQ(document[0]["sha256"], c.image_sha256);
        EXPECT_EQ(document[0]["bitstream_sha256"], c.bitstream_sha256);

        const std::string back = dir / "back.rbf";
        // Extraction reverses the order: the image that was read comes first, then the bitstream
        // that was written.
        result = run_in_process({"divezedoroze", "-q", "--extract", "--sha256", dat, back});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, sums_of({{c.image_sha256, dat}, {c.bitstream_sha256, back}}));
        // The extracted bitstream must equal the original byte for byte.
        EXPECT_EQ(read_file(back), read_file(rbf));
    }
}

// Hands out at most a few thousand bytes a read, as a pipe or a network
// filesystem may, whatever was asked for.
class ShortReads : public Io {
public:
    // Requests smaller than 4093 bytes pass unchanged. 4093 does not divide 262144, so the short
    // reads never line up with the 256 KiB block.
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        return Io::read(fd, buffer, std::min<std::size_t>(size, 4093));
    }
};

// Each digest covers the bytes read, not the bytes asked for.
TEST(Digests, ShortReadsGiveTheSameDigests) {
    for (const DigestCase& c : digest_cases()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string rbf = dir / "in.rbf";
        const std::string dat = dir / "in.dat";
        c.make_bitstream(rbf);
        // One ShortReads object serves both runs below, packaging and extraction.
        ShortReads io;
        RunResult result = run_in_process(
            {"divezedoroze", "-q", "--sha256", "--version=1.2.3", "--timestamp=1600000000", rbf, dat}, io);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, sums_of({{c.bitstream_sha256, rbf}, {c.image_sha256, dat}}));

        const std::string back = dir / "back.rbf";
        result = run_in_process({"divezedoroze", "-q", "--extract", "--sha256", dat, back}, io);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, sums_of({{c.image_sha256, dat}, {c.bitstream_sha256, back}}));
    }
}

// sha256sum -c takes the lines as they are, odd names included (escaped
// as sha256sum escapes them).
TEST(Digests, Sha256sumChecksWhatPackagingPrints) {
    ScratchDir dir;
    // The name holds a backslash and a newline: odd, a backslash, name, then a newline, with .rbf
    // or .dat after it.
    const std::string odd = "odd\\name\n";
    write_file(dir / "in.rbf", "bitstream");
    write_file(dir / (odd + ".rbf"), "another");
    // After the C++ escapes, the shell gets printf 'odd\\name\n.rbf'. printf turns these into a
    // backslash and a newline, and $(...) keeps that newline because it is not at the end. The
    // first run overwrites sums, the second appends to it.
    const RunResult result = run_shell("cd '" + dir.path() + "' && " + tool +
                                       " -q --sha256 --version=1.2.3 in.rbf in.dat > sums && " + tool +
                                       " -q --sha256 --version=1.2.3 \"$(printf 'odd\\\\name\\n.rbf')\" "
                                       "\"$(printf 'odd\\\\name\\n.dat')\" >> sums && sha256sum -c sums");
    EXPECT_EQ(result.status, 0) << result.err;
    // sha256sum -c prints the odd names escaped, with a leading backslash, and reports every file
    // OK.
    EXPECT_EQ(result.out, "in.rbf: OK\nin.dat: OK\n\\odd\\\\name\\n.rbf: OK\n\\odd\\\\name\\n.dat: OK\n");
    const Bytes sums = read_file(dir / "sums");
    // The line written for the odd bitstream begins with a backslash, and its name shows the
    // backslash doubled and the newline as \n.
    const std::string escaped_line =
        "\\ae448ac86c4e8e4dec645729708ef41873ae79c6dff84eff73360989487f08e5  odd\\\\name\\n.rbf\n";
    EXPECT_NE(std::string(sums.begin(), sums.end()).find(escaped_line), std::string::npos) << escaped_line;
}

// Every name printed is one that sha256sum -c reads back as the same
// file, escaped as sha256sum escapes it: a backslash, a newline or a
// carriage return anywhere in it (a backslash alone too) makes the line
// begin with a backslash; nothing else is touched.
TEST(Digests, EveryNamePrintedReadsBackWithSha256sum) {
    ScratchDir dir;
    // The expected digest of the three-byte content abc written below, which is the same for every
    // name.
    const std::string bitstream = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Version, timestamp and content are the same in every case, so every image has this same
    // digest whatever its name.
    const std::string image = "1ff84ab17b72bc5be220a42123611883d483d3a7b974b4148f7a251adabeaec1";
    struct Case {
        std::string rbf;
        std::string dat;
        std::string lines;  // as printed
    };
    // The new\nline and all cases escape only the line whose name needs it. A leading space shows
    // up as three spaces after the digest. A leading * or a bare ./- is printed as it stands.
    const std::vector<Case> cases = {
        {"back\\slash.rbf", "back\\slash.dat",
         "\\" + bitstream + "  back\\\\slash.rbf\n\\" + image + "  back\\\\slash.dat\n"},
        {"carriage\rreturn.rbf", "carriage\rreturn.dat",
         "\\" + bitstream + "  carriage\\rreturn.rbf\n\\" + image + "  carriage\\rreturn.dat\n"},
        {"new\nline.rbf", "plain.dat", "\\" + bitstream + "  new\\nline.rbf\n" + image + "  plain.dat\n"},
        {"all\\\r\n.rbf", "all.dat", "\\" + bitstream + "  all\\\\\\r\\n.rbf\n" + image + "  all.dat\n"},
        {" spaced .rbf", "*star.dat", bitstream + "   spaced .rbf\n" + image + "  *star.dat\n"},
        {"-dash.rbf", "./-", bitstream + "  -dash.rbf\n" + image + "  ./-\n"},
    };
    std::string all_lines;
    for (const Case& c : cases) {
        write_file(dir / c.rbf, "abc");
        const RunResult result =
            run_tool({"-q", "--sha256", "--version=1.2.3", "--timestamp=0x5F000000", "--", c.rbf, c.dat}, dir.path());
        EXPECT_EQ(result.status, 0) << c.rbf << ": " << result.err;
        EXPECT_EQ(result.out, c.lines) << c.rbf;
        all_lines += result.out;
    }
    write_file(dir / "sums", all_lines);
    // --quiet suppresses the OK lines, so empty output together with status 0 means every line
    // checked.
    const RunResult check = run_shell("cd '" + dir.path() + "' && sha256sum --strict --quiet -c sums");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
}

// --json when packaging: the object --verify --json gives for the image
// just written, in a one-element array.
TEST(Digests, PackagingJsonIsWhatVerifyFindsInTheImage) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    // The run is made once without --sha256 and once with it. The sha256 key must be present only
    // when it was asked for.
    for (const bool sha256 : {false, true}) {
        std::vector<std::string> args{"divezedoroze", "--json", "--version=1.2.3", "--timestamp=0x5F000000"};
        if (sha256) {
            args.emplace_back("--sha256");
        }
        args.push_back(dir / "in.rbf");
        args.push_back(dir / "abc.dat");
        RunResult result = run_in_process(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, banner);
        const nlohmann::json written = nlohmann::json::parse(result.out);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0]["file"], dir / "abc.dat");
        EXPECT_EQ(written[0]["ok"], true);
        // The CRC is written as a JSON number, and the written file must be exactly abc_image.
        EXPECT_EQ(written[0]["crc"], 0x244A82A4u);
        EXPECT_EQ(written[0].contains("sha256"), sha256);
        ASSERT_EQ(read_file(dir / "abc.dat"), abc_image);

        std::vector<std::string> verify{"divezedoroze", "-q", "--verify", "--json"};
        if (sha256) {
            verify.emplace_back("--sha256");
        }
        verify.push_back(dir / "abc.dat");
        result = run_in_process(verify);
        ASSERT_EQ(result.status, 0) << result.err;
        // The whole packaging document must equal what --verify --json reads back from the image.
        EXPECT_EQ(written, nlohmann::json::parse(result.out));
    }
}

// What was not read whole has no digest: an image cut short (longer than
// its headers allow) has none, its bitstream has one.
TEST(Digests, OnlyWhatWasReadWholeHasADigest) {
    ScratchDir dir;
    Bytes longer = abc_image;
    // Appends 300 KiB of zero bytes, so the file is longer than its headers allow.
    longer.resize(abc_image.size() + (300 << 10), 0);
    write_file(dir / "long.dat", longer);
    const RunResult result = run_in_process({"divezedoroze", "-q", "--verify", "--json", "--sha256", dir / "long.dat"});
    // Verification fails, yet the document is still printed. The image's sha256 is null while the
    // bitstream's digest is given.
    EXPECT_EQ(result.status, 1);
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_TRUE(document[0]["sha256"].is_null());
    EXPECT_EQ(document[0]["bitstream_sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Fails every fsync: the image is never committed.
class FailingSync : public Io {
public:
    int fsync(int) override {
        // EIO is what the expected message below shows as Input/output error.
        errno = EIO;
        return -1;
    }
};

TEST(Digests, AFailedRunPrintsNoDigestAndNoDocument) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    // Each option alone must keep standard output empty when the write fails.
    for (const char* option : {"--sha256", "--json"}) {
        FailingSync io;
        RunResult result =
            run_in_process({"divezedoroze", "-q", option, "--version=1.2.3", dir / "in.rbf", dir / "out.dat"}, io);
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.out, "") << option;
        EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir / "out.dat") + "': Input/output error\n")
            << option;
        // A failed fsync leaves no output file behind.
        EXPECT_FALSE(exists(dir / "out.dat"));

        // The second run uses the default Io and names an output inside a directory that does not
        // exist, and it must also print nothing on standard output.
        result = run_in_process({"divezedoroze", "-q", option, "--version=1.2.3", dir / "in.rbf", dir / "no/out.dat"});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.out, "") << option;
    }
}

// Standard output cannot carry both the output file and what is printed
// about it.
TEST(Digests, RefusedWhereStandardOutputIsTheOutputFile) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    write_file(dir / "abc.dat", abc_image);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first three cases are refused because the output is /dev/stdout, with a *** message. The
    // last three are option clashes that print the usage text.
    const std::vector<Case> cases{
        {{"--sha256", "--version=1.2.3", "in.rbf", "/dev/stdout"},
         "*** Option --sha256 prints on standard output, so output file '/dev/stdout' cannot be standard output\n"},
        {{"--json", "--version=1.2.3", "in.rbf", "/dev/stdout"},
         "*** Option --json prints on standard output, so output file '/dev/stdout' cannot be standard output\n"},
        {{"--extract", "--sha256", "abc.dat", "/dev/stdout"},
         "*** Option --sha256 prints on standard output, so output file '/dev/stdout' cannot be standard output\n"},
        {{"--report", "--sha256", "abc.dat"}, "Option --sha256 does not go with --report.\n" + usage},
        {{"--report", "--json", "abc.dat"}, "Option --json needs --verify, or packaging.\n" + usage},
        {{"--extract", "--json", "abc.dat", "out.rbf"}, "Option --json needs --verify, or packaging.\n" + usage},
    };
    for (const Case& c : cases) {
        // run_tool runs in the scratch directory, so these relative names resolve there.
        const RunResult result = run_tool(c.args, dir.path());
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_EQ(result.out, "") << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
    }
    // The --extract --json case must not create out.rbf.
    EXPECT_FALSE(exists(dir / "out.rbf"));
}

}  // namespace
}  // namespace divezedoroze::test

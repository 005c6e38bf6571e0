// Signed images: the signature packaging writes beside an image, and what
// --verify and --extract find of one. The key pair in tests/data was made
// by minisign (minisign -G -W); the signature below is the one minisign -S
// makes of the same image with the same trusted comment, but for its first,
// untrusted line. Every tampered signature, and every key the run must
// refuse, gives its own message and nothing written.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef DIVEZEDOROZE_TEST_DATA
#error "DIVEZEDOROZE_TEST_DATA must name tests/data"
#endif

namespace divezedoroze::test {
namespace {

// Runs the packaging tool on a three-byte bitstream with the minisign test keys and checks the
// signature file it writes, byte for byte, against abc_signature. It then runs --verify and
// --extract over signed, tampered and unsigned images, and feeds the tool bad keys, passphrases
// and option combinations, comparing exit status, standard output, JSON and error text exactly.
// The Signing fixture gives each test a fresh scratch directory holding the three keys and
// abc.rbf, and package() adds the fixed timestamp and version that make the output repeatable. Io
// subclasses given to run_in_process fail, interrupt or race one chosen system call inside the
// run, to show that image and signature are replaced together or not at all. EncryptedKey builds a
// passphrase-protected copy of the secret key for the passphrase-file and terminal prompt tests,
// which drive the tool through a pseudo-terminal. data_dir is the DIVEZEDOROZE_TEST_DATA path that
// the keys are copied from.
const std::string data_dir = DIVEZEDOROZE_TEST_DATA;

// The abc image's signature, with the trusted comment packaging gives it.
const std::string abc_signature =
    "untrusted comment: signature from divezedoroze secret key\n"
    "RUSu+hzY8DF6G0PaxntQ/GQ/yYJDB1rDgo7vv36VyJgHaibVtuW3mly9r+kdHm+xW3FW2hTr4ltHU+W2/SWvWPzMFjNgdL9CwwE=\n"
    "trusted comment: timestamp:1593835520\tfile:out.dat\thashed\tcomponent:8192\tversion:1.2.3.0\tsilicon:A5\n"
    "IbG2CaXgHk9wwRVj6khsnC0we3FbJJtqzgPD5dfavuGkfr9kU+CBC8GdyBl6R63nV63DVPjD4Ukzzq83H3h+Cg==\n";
// The trusted comment line of abc_signature without its "trusted comment: " prefix, as the verify
// listing and the JSON show it.
const std::string abc_comment =
    "timestamp:1593835520\tfile:out.dat\thashed\tcomponent:8192\tversion:1.2.3.0\tsilicon:A5";
// The id of signing_test.key as the tool prints it, in the Signature: lines and in the JSON
// key_id.
const std::string signing_key_id = "1B7A31F0D81CFAAE";
const std::string other_key_id = "F57A5BB6E258ED1E";

// A scratch directory with the test keys (the secret one the owner's
// alone, as the tool asks) and the bitstream "abc" modified at 0x5F000000.
class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own copies, so a test that chmods, chowns or overwrites a key leaves
        // tests/data and the other tests untouched.
        for (const char* name : {"signing_test.key", "signing_test.pub", "other_test.pub"}) {
            std::filesystem::copy_file(data_dir + "/" + name, dir / name);
        }
        // chmod sets 0600 whatever mode the copy got, because a secret key that others can read is
        // refused before signing.
        ASSERT_EQ(::chmod((dir / "signing_test.key").c_str(), 0600), 0);
        write_file(dir / "abc.rbf", std::string("abc"));
        // 0x5F000000 equals 1593835520, the value package() passes as --timestamp, so the file's
        // time and the given timestamp agree.
        set_mtime(dir / "abc.rbf", 0x5F000000);
    }

    // Runs the tool in the scratch directory with -q, the fixed timestamp and version, then the
    // caller's options, then abc.rbf and the output name. Those fixed values are what let out.dat
    // equal abc_image and the signature equal abc_signature.
    RunResult package(std::vector<std::string> extra, const std::string& output = "out.dat") {
        std::vector<std::string> args{"-q", "--timestamp=1593835520", "--version=1.2.3"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"abc.rbf", output});
        return run_tool(args, dir.path());
    }

    // A fresh directory per test. Everything the tool writes lands here, and the list_dir counts
    // below depend on it holding only what the test put there.
    ScratchDir dir;
};

TEST_F(Signing, ASignatureIsMinisignsOfTheUnchangedImageAndTheSameEveryRun) {
    // Two runs must give identical bytes: with the timestamp fixed and Ed25519 signing
    // deterministic, nothing in the signature can differ from one run to the next.
    for (int run = 0; run < 2; ++run) {
        const RunResult result = package({"--sign=signing_test.key"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir / "out.dat"), abc_image);
        EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of(abc_signature));
    }
    // --signature= puts it elsewhere; nothing goes beside the image then.
    ASSERT_EQ(::unlink((dir / "out.dat.minisig").c_str()), 0);
    // out.dat.minisig was unlinked just before this run, so its absence afterwards shows the run
    // wrote nothing beside the image.
    ASSERT_EQ(package({"--sign=signing_test.key", "--signature=elsewhere.sig"}, "out.dat").status, 0);
    EXPECT_EQ(read_file(dir / "elsewhere.sig"), bytes_of(abc_signature));
    EXPECT_FALSE(exists(dir / "out.dat.minisig"));
}

TEST_F(Signing, SourceDateEpochGivesTheSameSignatureWhateverTheFilesTime) {
    // Set in this process so that the tool's child process inherits it. No --timestamp is passed,
    // so the time in the signature can only come from here or from the file.
    ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1593835520", 1), 0);
    std::vector<Bytes> signatures;
    // Two mtimes, both far from 1593835520, would give two different signatures if the file's time
    // went into the trusted comment instead of SOURCE_DATE_EPOCH.
    for (const std::int64_t mtime : {std::int64_t{1700000000}, std::int64_t{1800000000}}) {
        set_mtime(dir / "abc.rbf", mtime);
        const RunResult result =
            run_tool({"-q", "--version=1.2.3", "--sign=signing_test.key", "abc.rbf", "out.dat"}, dir.path());
        // EXPECT rather than ASSERT, so the loop always finishes and unsetenv below always runs. A
        // failing ASSERT would return and leave the variable set for later tests.
        EXPECT_EQ(result.status, 0) << result.err;
        signatures.push_back(read_file(dir / "out.dat.minisig"));
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(signatures[0], bytes_of(abc_signature));
    EXPECT_EQ(signatures[1], bytes_of(abc_signature));
}

TEST_F(Signing, JsonTellsTheKeyIdAndTheTrustedComment) {
    const RunResult made = package({"--json", "--sign=signing_test.key"});
    ASSERT_EQ(made.status, 0) << made.err;
    // With --json, standard output is a JSON array holding one object per image; index 0 is the
    // only image here.
    const auto document = nlohmann::json::parse(made.out);
    EXPECT_EQ(document[0]["signature"], nlohmann::json::parse(R"({"file": "out.dat.minisig", "ok": true,
        "verdict": "good", "key_id": "1B7A31F0D81CFAAE", "trusted_comment": )" +
                                                              nlohmann::json(abc_comment).dump() + "}"));
    // The verify run's signature object must equal the packaging run's field for field, so both
    // paths report the same file, verdict, key id and comment.
    const RunResult checked = run_tool({"-q", "--verify", "--json", "--key=signing_test.pub", "out.dat"}, dir.path());
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(nlohmann::json::parse(checked.out)[0]["signature"], document[0]["signature"]);
    EXPECT_EQ(nlohmann::json::parse(checked.out)[0]["ok"], true);
}

TEST_F(Signing, VerifyListsTheVerdictAndExtractWritesTheBitstream) {
    // The known-good pair is written directly rather than packaged, so this test does not depend
    // on signing working.
    write_file(dir / "out.dat", abc_image);
    write_file(dir / "out.dat.minisig", abc_signature);
    const RunResult verified = run_tool({"-q", "--verify", "--key=signing_test.pub", "out.dat"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.err;
    // ends_with, because the listing's earlier lines describe the image; only its last three lines
    // concern the checksum and the signature.
    EXPECT_TRUE(
        verified.out.ends_with("CRC-32:           0x244a82a4 (ok)\n"
                               "Signature:        good (key 1B7A31F0D81CFAAE)\n"
                               "Trusted comment:  " +
                               abc_comment + "\n"))
        << verified.out;
    EXPECT_EQ(verified.err, "");
    // A key rotation: the signature's key id picks the key among several.
    EXPECT_EQ(
        run_tool({"-q", "--verify", "--key=other_test.pub", "--key=signing_test.pub", "out.dat"}, dir.path()).status,
        0);
    // The signature of an image on standard input, named; and to a pipe.
    const RunResult piped =
        run_tool({"-q", "--extract", "--key=signing_test.pub", "--signature=out.dat.minisig", "-", "-"}, dir.path(),
                 dir / "out.dat");
    // The image "-" is read from standard input, which run_tool's third argument fills from
    // out.dat, and the output "-" sends the bitstream to standard output, so out holds exactly the
    // payload.
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "abc");
    const RunResult extracted =
        run_tool({"-q", "--extract", "--key=signing_test.pub", "out.dat", "back.rbf"}, dir.path());
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_file(dir / "back.rbf"), bytes_of("abc"));
    // Nor may the bitstream replace the signature or a key it was checked with.
    for (const auto& [output, what] :
         {std::pair{"out.dat.minisig", "signature"}, std::pair{"signing_test.pub", "public key"}}) {
        // Each refused output is named either as the signature or as a --key file. The run ends
        // with status 1 and a message naming which file it is, before anything is written.
        const RunResult replacing =
            run_tool({"-q", "--extract", "--key=signing_test.pub", "out.dat", output}, dir.path());
        EXPECT_EQ(replacing.status, 1);
        EXPECT_EQ(replacing.err, std::string("*** Output file '") + output + "' is the " + what + " file itself\n");
    }
    // The refused runs left the signature as it was.
    EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of(abc_signature));
    // Without --key, signatures are not looked at.
    ASSERT_EQ(::unlink((dir / "out.dat.minisig").c_str()), 0);
    // The signature was just unlinked. Without --key its absence is no failure, and no Signature
    // line is printed.
    const RunResult unsigned_run = run_tool({"-q", "--verify", "out.dat"}, dir.path());
    EXPECT_EQ(unsigned_run.status, 0);
    EXPECT_EQ(unsigned_run.out.find("Signature"), std::string::npos);
}

// The four lines of a signature file, and their decoded bytes.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in '\n' forms a line: a final piece with no newline is dropped, and
    // "a\n\n" gives "a" and an empty line. abc_signature gives its four lines.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The inverse of lines_of for newline-terminated text: every line, the last included, gets its
// '\n', so joined(lines_of(abc_signature)) equals abc_signature.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

Bytes decoded(const std::string& line) {
    // Base64 decodes to at most three quarters of its length, so line.size() bytes always suffice.
    // The buffer is cut to the decoded length afterwards.
    Bytes bytes(line.size());
    std::size_t length = 0;
    // With no characters to ignore and a null end pointer, any character outside the original
    // alphabet makes the call fail. EXPECT is used because gtest's ASSERT cannot appear in a
    // function that returns a value.
    EXPECT_EQ(::sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                                  sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

std::string encoded(const Bytes& bytes) {
    // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes at the end, and
    // pop_back removes it; a 74-byte signature line gives 100 characters plus that NUL.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// The abc signature with byte `at` of line `line` (0 to 3, the base64
// lines decoded) changed by XOR with `mask`.
std::string with_byte_changed(std::size_t line, std::size_t at, unsigned char mask) {
    std::vector<std::string> lines = lines_of(abc_signature);
    if (line == 2) {
        lines[2][at] = static_cast<char>(lines[2][at] ^ mask);
    } else {
        Bytes bytes = decoded(lines[line]);
        bytes.at(at) ^= mask;
        lines[line] = encoded(bytes);
    }
    return joined(lines);
}

// One way of tampering with the signed pair, run through --verify, --verify --json and --extract
// with the same expected message.
struct Tampering {
    // The label SCOPED_TRACE shows when an expectation in the loop fails.
    const char* what;
    std::function<void(const ScratchDir&)> make;  // makes out.dat and out.dat.minisig
    const char* key;                              // the --key= given
    const char* summary;                          // the listing's Signature: value
    const char* verdict;                          // the JSON's verdict
    std::string message;                          // the failure line
};

// Writes the good image beside the given signature text, so any failure comes from the signature
// alone.
void write_signed(const ScratchDir& dir, const std::string& signature) {
    write_file(dir / "out.dat", abc_image);
    write_file(dir / "out.dat.minisig", signature);
}

// The shared opening of every tampering message, since each case's signature file is
// out.dat.minisig.
const std::string file = "Signature file 'out.dat.minisig' ";

TEST_F(Signing, EveryTamperingFailsVerifyAndExtractWithItsOwnMessage) {
    // In minisign's decoded signature line, bytes 0 and 1 are the algorithm, 2 to 9 the key id,
    // and the rest the signature. Byte 40 falls in the signature. Byte 2 is in the key id: 0xAE ^
    // 0x01 = 0xAF turns ...FAAE into ...FAAF, so the first stored id byte is the last one printed.
    // Byte 1 XORed with 'D'^'d' becomes 'd', the legacy "Ed"; XORed with 'D'^'X' it gives "EX",
    // which the message shows as 0x4558.
    const std::vector<Tampering> cases = {
        {"an image bit, its CRC made right again",
         [](const ScratchDir& d) {
             // "abd" for "abc": packaged anew, so every check but the
             // signature passes.
             write_file(d / "abd.rbf", std::string("abd"));
             // The mtime and version of abc.rbf, and no --sign, so the image made from abd passes
             // every check of its own.
             set_mtime(d / "abd.rbf", 0x5F000000);
             ASSERT_EQ(run_tool({"-q", "--version=1.2.3", "abd.rbf", "out.dat"}, d.path()).status, 0);
             // abc's signature now lies beside the abd image. It is authentic but does not cover
             // this payload, which gives the not_this_image verdict.
             write_file(d / "out.dat.minisig", abc_signature);
         },
         "signing_test.pub", "bad (key 1B7A31F0D81CFAAE)", "not_this_image",
         file + "does not hold over the image: it is not the image key 1B7A31F0D81CFAAE signed"},
        {"the signature's bytes", [](const ScratchDir& d) { write_signed(d, with_byte_changed(1, 40, 0x01)); },
         "signing_test.pub", "not authentic", "not_authentic",
         file + "is not authentic: its trusted comment or its signature was changed after signing (key "
                "1B7A31F0D81CFAAE)"},
        {"the key id", [](const ScratchDir& d) { write_signed(d, with_byte_changed(1, 2, 0x01)); }, "signing_test.pub",
         "from unknown key 1B7A31F0D81CFAAF", "unknown_key",
         file + "was made with key 1B7A31F0D81CFAAF, which no --key gives"},
        {"the trusted comment", [](const ScratchDir& d) { write_signed(d, with_byte_changed(2, 77, 0x01)); },
         "signing_test.pub", "not authentic", "not_authentic",
         file + "is not authentic: its trusted comment or its signature was changed after signing (key "
                "1B7A31F0D81CFAAE)"},
        {"the global signature", [](const ScratchDir& d) { write_signed(d, with_byte_changed(3, 0, 0x80)); },
         "signing_test.pub", "not authentic", "not_authentic",
         file + "is not authentic: its trusted comment or its signature was changed after signing (key "
                "1B7A31F0D81CFAAE)"},
        {"the algorithm, legacy", [](const ScratchDir& d) { write_signed(d, with_byte_changed(1, 1, 'D' ^ 'd')); },
         "signing_test.pub", "legacy, not checked", "legacy",
         file + "is a legacy signature, over the whole file, which is not checked: sign without -l"},
        {"the algorithm, unknown", [](const ScratchDir& d) { write_signed(d, with_byte_changed(1, 1, 'D' ^ 'X')); },
         "signing_test.pub", "garbled", "garbled",
         file + "is not a minisign signature: its algorithm is 0x4558, not minisign's \"ED\""},
        {"a line cut off",
         [](const ScratchDir& d) {
             std::vector<std::string> lines = lines_of(abc_signature);
             // Dropping the global signature line leaves 3 of the 4 lines, the count the message
             // gives.
             lines.pop_back();
             write_signed(d, joined(lines));
         },
         "signing_test.pub", "garbled", "garbled",
         file + "is not a minisign signature: it ends after 3 of its 4 lines"},
        {"a line cut short",
         [](const ScratchDir& d) {
             std::vector<std::string> lines = lines_of(abc_signature);
             // Four base64 characters encode 3 bytes, so the 64-byte global signature now decodes
             // to 61 and the line's padding is still valid.
             lines[3].erase(10, 4);
             write_signed(d, joined(lines));
         },
         "signing_test.pub", "garbled", "garbled",
         file + "is not a minisign signature: its fourth line decodes to 61 bytes, not 64"},
        {"a garbled line",
         [](const ScratchDir& d) {
             std::vector<std::string> lines = lines_of(abc_signature);
             // '*' is outside the base64 alphabet, so decoding the second line fails.
             lines[1][20] = '*';
             write_signed(d, joined(lines));
         },
         "signing_test.pub", "garbled", "garbled", file + "is not a minisign signature: its second line is not base64"},
        {"bytes above 0x7F, which libsodium's decoder reads as digits",
         [](const ScratchDir& d) {
             std::vector<std::string> lines = lines_of(abc_signature);
             // Two characters are replaced by two, so the line keeps its length and only the
             // decoder's character check can reject it.
             lines[3].replace(40, 2, "\xa1\xaa");
             write_signed(d, joined(lines));
         },
         "signing_test.pub", "garbled", "garbled", file + "is not a minisign signature: its fourth line is not base64"},
        {"an extra line", [](const ScratchDir& d) { write_signed(d, abc_signature + "\n"); }, "signing_test.pub",
         "garbled", "garbled", file + "is not a minisign signature: it goes on after its 4 lines"},
        {"no signature file", [](const ScratchDir& d) { write_file(d / "out.dat", abc_image); }, "signing_test.pub",
         "missing", "missing", file + "couldn't be read: No such file or directory"},
        {"another key", [](const ScratchDir& d) { write_signed(d, abc_signature); }, "other_test.pub",
         "from unknown key 1B7A31F0D81CFAAE", "unknown_key",
         file + "was made with key 1B7A31F0D81CFAAE, which no --key gives"},
    };
    // Each case gets its own ScratchDir holding only its key, so no file one case makes is seen by
    // the next.
    for (const Tampering& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir case_dir;
        std::filesystem::copy_file(dir / c.key, case_dir / c.key);
        c.make(case_dir);
        const std::string key = std::string("--key=") + c.key;

        const RunResult verified = run_tool({"-q", "--verify", key, "out.dat"}, case_dir.path());
        // Verify prints the Signature: value in the listing and the bare message on standard
        // error; extract, below, puts "*** " before the same message.
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.out.find(std::string("\nSignature:        ") + c.summary + "\n"), std::string::npos)
            << verified.out;
        EXPECT_EQ(verified.err, c.message + "\n");

        const RunResult json = run_tool({"-q", "--verify", "--json", key, "out.dat"}, case_dir.path());
        EXPECT_EQ(json.status, 1);
        const auto object = nlohmann::json::parse(json.out)[0];
        EXPECT_EQ(object["ok"], false);
        // failures is empty in every case: the image itself checks out, so the signature alone
        // makes ok false.
        EXPECT_EQ(object["failures"], nlohmann::json::array());
        EXPECT_EQ(object["signature"]["verdict"], c.verdict);
        EXPECT_EQ(object["signature"]["error"], c.message);

        // A FIFO cannot take back what it was sent: held open here, so
        // that the run never waits for a reader, it must get nothing.
        ASSERT_EQ(::mkfifo((case_dir / "fifo").c_str(), 0600), 0);
        // O_RDWR holds both ends, so the tool's open for writing finds a reader and does not
        // block. O_NONBLOCK lets the read below return at once when nothing was sent.
        const int fifo = ::open((case_dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        // A file, standard output and a FIFO: for each of them the verdict must come before any
        // byte goes out, since a pipe or FIFO cannot take back what it was sent.
        for (const std::string output : {"back.rbf", "-", "fifo"}) {
            const RunResult extracted = run_tool({"-q", "--extract", key, "out.dat", output}, case_dir.path());
            EXPECT_EQ(extracted.status, 1) << output;
            EXPECT_EQ(extracted.out, "") << output;
            EXPECT_EQ(extracted.err, "*** " + c.message + "\n") << output;
            // Checked after every output, not only back.rbf, so no run leaves a file behind.
            EXPECT_FALSE(exists(case_dir / "back.rbf"));
        }
        char sent[16];
        // An empty FIFO whose write end is still open reads -1 with EAGAIN rather than 0, which
        // shows that no run sent anything.
        EXPECT_EQ(::read(fifo, sent, sizeof sent), -1);
        EXPECT_EQ(errno, EAGAIN);
        ::close(fifo);
    }
}

TEST_F(Signing, SeveralImagesEachHaveTheirOwnVerdict) {
    write_signed(dir, abc_signature);
    write_file(dir / "copy.dat", abc_image);
    // copy.dat has no signature beside it, so one verdict is good and one missing. The status is
    // 1, and with several images the error line starts with the image's name.
    const RunResult result = run_tool({"-q", "--verify", "--key=signing_test.pub", "out.dat", "copy.dat"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "copy.dat: Signature file 'copy.dat.minisig' couldn't be read: No such file or directory\n");
    EXPECT_NE(result.out.find("Signature:        good (key 1B7A31F0D81CFAAE)\n"), std::string::npos);
    EXPECT_NE(result.out.find("Signature:        missing\n"), std::string::npos);
}

// What a run refuses before it opens the bitstream: it writes nothing.
TEST_F(Signing, KeysThatCannotSignAreRefusedBeforeAnythingIsWritten) {
    // Eight base64 characters decode to 6 bytes, far short of the 158 a secret key line holds,
    // which gives the garbled.key message.
    write_file(dir / "garbled.key", std::string("untrusted comment: x\nRWQAAEIy\n"));
    std::filesystem::copy_file(dir / "signing_test.key", dir / "open.key");
    ASSERT_EQ(::chmod((dir / "garbled.key").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "open.key").c_str(), 0640), 0);
    // The public key gets mode 0600 so that the mode check passes and its refusal must come from
    // reading it as a public key.
    ASSERT_EQ(::chmod((dir / "signing_test.pub").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--sign=open.key"},
         "*** Secret key file 'open.key' is open to others (mode 0640): make it yours alone with chmod 600 "
         "'open.key'\n"},
        {{"--sign=signing_test.pub"},
         "*** 'signing_test.pub' is a minisign public key: --sign takes the secret key, which minisign -G writes "
         "beside it\n"},
        {{"--sign=garbled.key"},
         "*** Secret key file 'garbled.key' is not a minisign secret key: its second line decodes to 6 bytes, not "
         "158\n"},
        {{"--sign=missing.key"}, "*** Couldn't open secret key file 'missing.key': No such file or directory\n"},
        {{"--sign=signing_test.key", "--signature=no/such/dir.minisig"},
         "*** Couldn't open output file 'no/such/dir.minisig': No such file or directory\n"},
        // A passphrase file named with a key that needs none is still read.
        {{"--sign=signing_test.key", "--passphrase-file=missing"},
         "*** Couldn't open passphrase file 'missing': No such file or directory\n"},
    };
    // Every case goes through package(), so out.dat is always named. Its absence shows each
    // refusal comes before the bitstream is read or any output is opened, the passphrase-file case
    // included, though signing_test.key needs no passphrase.
    for (const auto& c : cases) {
        const RunResult result = package(c.args);
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(exists(dir / "out.dat")) << c.args[0];
        EXPECT_FALSE(exists(dir / "out.dat.minisig")) << c.args[0];
    }
    // A FIFO others may open, as a key is written into it, is open to them too.
    ASSERT_EQ(::mkfifo((dir / "fifo.key").c_str(), 0666), 0);
    // mkfifo's mode is reduced by the umask, so chmod makes it 0666 whatever the umask is.
    ASSERT_EQ(::chmod((dir / "fifo.key").c_str(), 0666), 0);
    // Held open for reading and writing so that the tool's open of the FIFO cannot block. Nothing
    // is ever written into it, so the refusal must come from the mode alone.
    const int fifo = ::open((dir / "fifo.key").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const RunResult from_fifo = package({"--sign=fifo.key"});
    ::close(fifo);
    EXPECT_EQ(from_fifo.err,
              "*** Secret key file 'fifo.key' is open to others (mode 0666): make it yours alone with "
              "chmod 600 'fifo.key'\n");
}

TEST_F(Signing, AnImageOnStandardOutputIsSignedBesideItsNameOrWhereSignatureSays) {
    // Standard output is out.dat, named: the signature goes beside it.
    const std::string command = "cd '" + dir.path() + "' && " + DIVEZEDOROZE_EXE +
                                " -q --timestamp=1593835520 --version=1.2.3 --sign=signing_test.key abc.rbf out.dat"
                                " > out.dat";
    // The shell's > truncates out.dat and makes it standard output before the tool starts, and the
    // same name is the output argument. The image is therefore written once, and signed beside
    // that name.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir / "out.dat"), abc_image);
    EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of(abc_signature));
    // Appended to a file that holds bytes already, the image is not the
    // file: no signature of it.
    write_file(dir / "log.dat", std::string("log\n"));
    const std::string append = "cd '" + dir.path() + "' && " + DIVEZEDOROZE_EXE +
                               " -q --version=1.2.3 --sign=signing_test.key abc.rbf log.dat >> log.dat 2> err";
    // log.dat starts with "log\n", 4 bytes that differ from the image's first 4, so the run
    // refuses: it exits nonzero, and nothing is appended or signed.
    EXPECT_NE(std::system(append.c_str()), 0);
    EXPECT_EQ(read_file(dir / "err"),
              bytes_of("*** Output file 'log.dat' is standard output's file, whose first 4 bytes are not the image's: "
                       "a signature of the image would not be of the file\n"));
    EXPECT_EQ(read_file(dir / "log.dat"), bytes_of("log\n"));
    EXPECT_FALSE(exists(dir / "log.dat.minisig"));
    // "-" has no name: the signature goes where --signature= says.
    const RunResult piped = package({"--sign=signing_test.key", "--signature=piped.minisig"}, "-");
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The image arrived on standard output; it is saved under a name so that --verify can read it.
    write_file(dir / "piped.dat", piped.out);
    EXPECT_EQ(read_file(dir / "piped.dat"), abc_image);
    const RunResult verified =
        run_tool({"-q", "--verify", "--key=signing_test.pub", "--signature=piped.minisig", "piped.dat"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.err;
    // With the output "-", the trusted comment's file field is "-" rather than a file name.
    EXPECT_NE(verified.out.find("\tfile:-\thashed\t"), std::string::npos) << verified.out;
}

TEST_F(Signing, AKeyAnotherUserOwnsIsRefused) {
    if (!is_root()) {
        GTEST_SKIP() << "only root can give the key file to another user";
    }
    // Only root may chown a file to another user, hence the skip above. The key keeps mode 0600,
    // so its ownership alone causes the refusal.
    ASSERT_EQ(::chown((dir / "signing_test.key").c_str(), nobody, nobody), 0);
    const RunResult result = package({"--sign=signing_test.key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "*** Secret key file 'signing_test.key' belongs to another user (uid 65534): only its owner "
              "may sign with it\n");
    EXPECT_FALSE(exists(dir / "out.dat"));
}

TEST_F(Signing, OptionsThatDoNotGoTogetherAreUsageErrors) {
    // The ./out.dat and //dev/stdout cases show that the tool compares the files themselves, not
    // the spelling of their names. The files a, b, k, p and s do not exist, yet each case still
    // ends with its option message.
    const struct {
        std::vector<std::string> args;
        std::string err;
        bool usage;
    } cases[] = {
        {{"--sign=", "--version=1.2.3", "abc.rbf"}, "*** Option --sign= names no file\n", true},
        {{"--key=", "--verify", "out.dat"}, "*** Option --key= names no file\n", true},
        {{"--sign=a", "--sign=b", "--version=1.2.3", "abc.rbf"}, "*** Option --sign= is given twice\n", true},
        {{"--sign=a", "--verify", "out.dat"},
         "*** Option --sign= signs an image as it is packaged: it does not go with --report, --verify or --extract\n",
         true},
        {{"--passphrase-file=p", "--version=1.2.3", "abc.rbf"},
         "*** Option --passphrase-file= goes with --sign=\n",
         true},
        {{"--key=k", "--version=1.2.3", "abc.rbf"},
         "*** Option --key= checks an image's signature: it needs --verify or --extract\n",
         true},
        {{"--key=k", "--report", "out.dat"},
         "*** Option --key= checks an image's signature: it needs --verify or --extract\n",
         true},
        {{"--signature=s", "--verify", "out.dat"}, "*** Option --signature= goes with --sign= or --key=\n", true},
        {{"--key=k", "--signature=s", "--verify", "a.dat", "b.dat"},
         "*** Option --signature= names the signature of one image, and 2 are named\n",
         true},
        {{"--key=k", "--verify", "a.dat", "-"},
         "*** Image '-' is standard input: name its signature with --signature=\n",
         true},
        {{"--key=k", "--signature=-", "--extract", "-", "out.rbf"},
         "*** Image '-' and its signature cannot both be read from standard input\n",
         true},
        {{"--sign=signing_test.key", "--version=1.2.3", "abc.rbf", "-"},
         "*** Output file '-' is standard output, which has no name for a signature beside it: name its file with "
         "--signature=\n",
         false},
        {{"--sign=signing_test.key", "--signature=out.dat", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Signature file 'out.dat' is the output file itself\n",
         false},
        {{"--sign=signing_test.key", "--signature=./out.dat", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Signature file './out.dat' is the output file itself\n",
         false},
        {{"--sign=signing_test.key", "--signature=abc.rbf", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Signature file 'abc.rbf' is the RBF file itself\n",
         false},
        {{"--sign=signing_test.key", "--signature=./signing_test.key", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Signature file './signing_test.key' is the secret key file itself\n",
         false},
        {{"--sign=signing_test.key", "--version=1.2.3", "abc.rbf", "signing_test.key"},
         "*** Output file 'signing_test.key' is the secret key file itself\n",
         false},
        {{"--sign=signing_test.key", "--version=1.2.3", "abc.rbf", "//dev/stdout"},
         "*** Output file '//dev/stdout' is standard output, which has no name for a signature beside it: name its "
         "file with --signature=\n",
         false},
        {{"--sign=signing_test.key", "--signature=/dev/stderr", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Signature file '/dev/stderr' is standard error's file too, where messages go\n",
         false},
        {{"--json", "--sign=signing_test.key", "--signature=-", "--version=1.2.3", "abc.rbf", "out.dat"},
         "*** Option --json prints on standard output, so signature file '-' cannot be standard output\n",
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = run_tool(args, dir.path());
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "");
        // Usage errors are followed by the usage text. The other refusals, which compare the named
        // files, print only their message.
        EXPECT_EQ(result.err, c.usage ? c.err + usage : c.err);
        // Four entries: the three keys and abc.rbf, as SetUp left them, so no case may leave a
        // file behind.
        EXPECT_EQ(list_dir(dir.path()).size(), 4u) << c.err;  // the keys and the bitstream only
    }
}

// An Io whose rename of the signature into place fails: the image is in
// place already, and the run says so.
class FailingSecondRename : public Io {
public:
    // Counts every renameat made through this Io. The second one, which moves the signature into
    // place after the image, fails with EIO; all the others go through to Io.
    int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) override {
        if (++renames_ == 2) {
            errno = EIO;
            return -1;
        }
        return Io::renameat(olddirfd, oldpath, newdirfd, newpath);
    }

private:
    int renames_ = 0;
};

// An Io whose writes fail once the image is written: the signature's.
class FailingSignatureWrite : public Io {
public:
    // Picks out the signature's write by its size, the length of abc_signature, so the image's
    // writes pass and only that write fails with ENOSPC. This works only while the signature is
    // written in one call of exactly that size.
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (size == abc_signature.size()) {
            errno = ENOSPC;
            return -1;
        }
        return Io::write(fd, buffer, size);
    }
};

TEST_F(Signing, NeitherFileIsInPlaceUntilBothAreComplete) {
    const std::string cwd = std::filesystem::current_path();
    // run_in_process runs the tool inside this process, so the relative names in args resolve
    // against the current directory. It is set to the scratch directory here and put back at the
    // end.
    std::filesystem::current_path(dir.path());
    // previous and an old signature are the pair a failed run must leave as they were.
    write_file(dir / "out.dat", previous);
    write_file(dir / "out.dat.minisig", std::string("the signature that was there before"));
    const std::vector<std::string> args{
        "divezedoroze", "-q",     "--timestamp=1593835520", "--version=1.2.3", "--sign=signing_test.key",
        "abc.rbf",      "out.dat"};

    FailingSignatureWrite failing_write;
    const RunResult unwritten = run_in_process(args, failing_write);
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_EQ(unwritten.err, "*** Couldn't write output file 'out.dat.minisig': No space left on device\n");
    // The image was written without error, yet out.dat still holds previous: nothing is moved into
    // place until the signature is written too.
    EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous));
    EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of("the signature that was there before"));

    FailingSecondRename failing_rename;
    const RunResult unrenamed = run_in_process(args, failing_rename);
    EXPECT_EQ(unrenamed.status, 1);
    // When the second rename fails, the image has already replaced out.dat. The run reports that
    // the image stands without its signature, and the old signature remains.
    EXPECT_EQ(unrenamed.err,
              "*** Couldn't write output file 'out.dat.minisig': Input/output error\n"
              "*** Output file 'out.dat' is in place without its signature\n");
    EXPECT_EQ(read_file(dir / "out.dat"), abc_image);
    EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of("the signature that was there before"));
    // No temporary file is left of either.
    EXPECT_EQ(list_dir(dir.path()).size(), 6u);
    std::filesystem::current_path(cwd);
}

// An Io that sends the run SIGTERM as soon as its first rename (the
// image's) is made, or its second file is named (both named by then), or
// the image is synced (where the system has no unnamed files, so that both
// have hidden names from the start).
class SignalAfter : public NamedOnlyIo {
public:
    // Chooses the one call after which the run is sent SIGTERM.
    enum class Call { first_rename, second_name, first_sync_with_names };
    // named_only is true only for the fsync case, the one the class comment gives for a system
    // without unnamed files.
    explicit SignalAfter(Call call) : call_(call) { named_only = call == Call::first_sync_with_names; }

    int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) override {
        // The real call runs first, so the signal arrives after the rename has taken effect.
        const int result = Io::renameat(olddirfd, oldpath, newdirfd, newpath);
        // SIGTERM to this very process, which is the forked child in the test below, so the runner
        // itself is never hit.
        if (call_ == Call::first_rename && ++renames_ == 1) {
            ::kill(::getpid(), SIGTERM);
        }
        return result;
    }
    int fsync(int fd) override {
        const int result = Io::fsync(fd);
        // Only the first fsync counts, and only when named_only is set; by then both files already
        // have hidden names.
        if (call_ == Call::first_sync_with_names && ++syncs_ == 1) {
            ::kill(::getpid(), SIGTERM);
        }
        return result;
    }
    int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) override {
        const int result = Io::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
        // The second linkat is the second file getting its name, so both are named when the signal
        // comes.
        if (call_ == Call::second_name && ++names_ == 2) {
            ::kill(::getpid(), SIGTERM);
        }
        return result;
    }

private:
    Call call_;
    int renames_ = 0;
    int names_ = 0;
    int syncs_ = 0;
};

// A signal that ends a signing run leaves the image with its own signature
// (both renamed) or the files as they were (neither), never one without
// the other, and no hidden file of either.
TEST_F(Signing, ASignalLeavesBothFilesNewOrBothOld) {
    for (const auto& [call, renamed] :
         {std::pair{SignalAfter::Call::first_rename, true}, std::pair{SignalAfter::Call::second_name, true},
          std::pair{SignalAfter::Call::first_sync_with_names, false}}) {
        write_file(dir / "out.dat", previous);
        write_file(dir / "out.dat.minisig", std::string("the signature that was there before"));
        // Forked so that SIGTERM ends the child and not the test runner; the parent learns how the
        // child ended from waitpid.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit then skips the exit handlers and destructors the child shares with the test
            // process. A run that returned instead of being killed exits 0 and fails the
            // WIFSIGNALED check.
            if (::chdir(dir.path().c_str()) == 0) {
                SignalAfter io(call);
                (void)run_in_process({"divezedoroze", "-q", "--timestamp=1593835520", "--version=1.2.3",
                                      "--sign=signing_test.key", "abc.rbf", "out.dat"},
                                     io);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // The first two signals come once the image is renamed or both files are named, so both
        // files must be new. The fsync case comes before either is in place, so both must be old.
        EXPECT_EQ(read_file(dir / "out.dat"), renamed ? abc_image : bytes_of(previous));
        EXPECT_EQ(read_file(dir / "out.dat.minisig"),
                  bytes_of(renamed ? abc_signature : "the signature that was there before"));
        // Six entries, as after a finished run, so no hidden file of either is left.
        EXPECT_EQ(list_dir(dir.path()).size(), 6u) << renamed;
    }
}

// An Io through which a writer forges the image ("abd" for "abc") as the
// run starts to read its payload a second time: a run that read it again
// to send it would send the forgery, and find out only after.
class ForgingWriter : public Io {
public:
    explicit ForgingWriter(std::string image) : image_(std::move(image)) {}

    // Remembers the descriptor of the one open whose path is exactly the string given to the
    // constructor, so only reads of the image are watched.
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        const int fd = Io::openat(dirfd, path, flags, mode);
        if (image_ == path) {
            image_fd_ = fd;
        }
        return fd;
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        // The code takes the payload to start at offset 72. On the second read from there, a
        // separate descriptor writes 'd' at offset 74 (72 + 2, the payload's third byte, abc's c).
        // Earlier reads, and the first read of the payload, see abc.
        if (fd == image_fd_ && ::lseek(fd, 0, SEEK_CUR) == 72 && ++payload_reads_ == 2) {
            const int writer = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(writer, "d", 1, 74), 1);
            ::close(writer);
        }
        return Io::read(fd, buffer, size);
    }

private:
    std::string image_;
    int image_fd_ = -1;
    int payload_reads_ = 0;
};

TEST_F(Signing, ASignedImageIsSentAsItWasCheckedWhateverAWriterDoesAfter) {
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    write_signed(dir, abc_signature);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Held open for reading and writing, so the tool's open of the FIFO cannot block and its bytes
    // wait here to be read.
    const int fifo = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // Built with the same path string that is passed to the tool, so openat's string comparison
    // matches.
    ForgingWriter writer(dir / "out.dat");
    const RunResult result =
        run_in_process({"divezedoroze", "-q", "--extract", "--key=signing_test.pub", dir / "out.dat", "fifo"}, writer);
    EXPECT_EQ(result.status, 0) << result.err;
    char sent[16] = {};
    // The FIFO gets the three bytes that were checked, abc, though out.dat holds abd by the end.
    // sent starts zeroed, so the string stops after them.
    EXPECT_EQ(::read(fifo, sent, sizeof sent), 3);
    EXPECT_EQ(std::string(sent), "abc");
    ::close(fifo);
    std::filesystem::current_path(cwd);
}

// minisign's secret key format, to make an encrypted key whose scrypt asks
// for little (minisign's own ask for 1 GiB): the test key, its key id,
// secret key and checksum XORed with scrypt's output.
std::string encrypted_test_key(const std::string& unencrypted_text, const std::string& passphrase) {
    Bytes line = decoded(lines_of(unencrypted_text + "\n").at(1));
    EXPECT_EQ(line.size(), 158u);
    // Bytes 2 and 3 name the key derivation; they are set to "Sc" for scrypt.
    line[2] = 'S';
    line[3] = 'c';
    ::randombytes_buf(line.data() + 6, 32);
    // INTERACTIVE ops and the minimum memory keep the test fast. Each limit is stored in 8 bytes,
    // least significant first: ops at offset 38 and memory at 46, after the 32-byte random salt at
    // offset 6.
    const unsigned long long opslimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE;
    const std::size_t memlimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN;
    for (std::size_t i = 0; i < 8; ++i) {
        line[38 + i] = static_cast<unsigned char>(opslimit >> (8 * i));
        line[46 + i] = static_cast<unsigned char>(memlimit >> (8 * i));
    }
    // The checksum, which minisign leaves at zero without a passphrase.
    crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, 32);
    ::crypto_generichash_update(&state, line.data(), 2);
    ::crypto_generichash_update(&state, line.data() + 54, 72);
    ::crypto_generichash_final(&state, line.data() + 126, 32);
    // The 32-byte BLAKE2b checksum at offset 126 covers the 2 algorithm bytes and the 72 bytes
    // from offset 54, the key id and the secret key. Bytes 54 to 157, which hold id, key and
    // checksum, are then XORed with 104 bytes of scrypt output drawn from the passphrase and salt.
    std::array<unsigned char, 104> stream{};
    EXPECT_EQ(::crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), passphrase.data(), passphrase.size(),
                                                   line.data() + 6, opslimit, memlimit),
              0);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        line[54 + i] ^= stream[i];
    }
    return "untrusted comment: minisign encrypted secret key\n" + encoded(line) + "\n";
}

class EncryptedKey : public Signing {
protected:
    void SetUp() override {
        Signing::SetUp();
        // sodium_init must come before the randombytes_buf and scrypt calls in encrypted_test_key.
        ASSERT_GE(::sodium_init(), 0);
        const Bytes plain = read_file(dir / "signing_test.key");
        // The key file's last byte is dropped here, and encrypted_test_key adds a newline back
        // before splitting, so the key line is found.
        write_file(dir / "encrypted.key", encrypted_test_key(std::string(plain.begin(), plain.end() - 1), passphrase));
        ASSERT_EQ(::chmod((dir / "encrypted.key").c_str(), 0600), 0);
    }

    const std::string passphrase = "correct horse";
};

TEST_F(EncryptedKey, APassphraseFileDecryptsItAndAWrongOneWritesNothing) {
    // A passphrase with one trailing newline or none matches, but "correct horse\n\n" does not, so
    // at most one newline is removed. A mode of 0400 is accepted; 0604 lets others read the file
    // and is refused.
    const struct {
        std::string content;
        mode_t mode;
        int status;
        std::string err;
    } cases[] = {
        {"correct horse\n", 0600, 0, ""},
        {"correct horse", 0400, 0, ""},
        {"correct hors\n", 0600, 1, "*** Wrong passphrase for secret key file 'encrypted.key'\n"},
        {"correct horse\n\n", 0600, 1, "*** Wrong passphrase for secret key file 'encrypted.key'\n"},
        {"correct horse\n", 0604, 1,
         "*** Passphrase file 'pass' is open to others (mode 0604): make it yours alone with chmod 600 'pass'\n"},
    };
    // Nor may the image or the signature replace the passphrase file, even
    // for a key that needs none.
    write_file(dir / "pass", std::string("correct horse\n"));
    ASSERT_EQ(::chmod((dir / "pass").c_str(), 0600), 0);
    // signing_test.key needs no passphrase, yet the named passphrase file is still kept from being
    // overwritten by the output.
    EXPECT_EQ(package({"--sign=signing_test.key", "--passphrase-file=pass"}, "pass").err,
              "*** Output file 'pass' is the passphrase file itself\n");
    // Nor may the signature replace the passphrase file.
    write_file(dir / "pass", std::string("correct horse\n"));
    ASSERT_EQ(::chmod((dir / "pass").c_str(), 0600), 0);
    // The passphrase file is rewritten just before this run, so the check below shows the refusal
    // left its content unchanged.
    const RunResult replacing = package({"--sign=encrypted.key", "--passphrase-file=pass", "--signature=pass"});
    EXPECT_EQ(replacing.err, "*** Signature file 'pass' is the passphrase file itself\n");
    EXPECT_EQ(read_file(dir / "pass"), bytes_of("correct horse\n"));
    std::filesystem::remove(dir / "pass");
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "pass");
        // Removed before each case, so a failing case cannot pass on the previous case's
        // signature.
        std::filesystem::remove(dir / "out.dat.minisig");
        write_file(dir / "pass", c.content);
        ASSERT_EQ(::chmod((dir / "pass").c_str(), c.mode), 0);
        const RunResult result = package({"--sign=encrypted.key", "--passphrase-file=pass"});
        EXPECT_EQ(result.status, c.status) << c.content;
        EXPECT_EQ(result.err, c.err);
        if (c.status == 0) {
            // The encrypted key holds the same secret key, and with the fixed timestamp its
            // signature equals the one made with the plain key.
            EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of(abc_signature));
        } else {
            EXPECT_FALSE(exists(dir / "out.dat.minisig"));
        }
    }
}

TEST_F(EncryptedKey, WithNoTerminalAndNoPassphraseFileNothingIsWritten) {
    // The lambda handed to run_tool calls setsid, which puts a process in a new session with no
    // controlling terminal, so there is nowhere to ask for the passphrase.
    const RunResult result = run_tool({"-q", "--version=1.2.3", "--sign=encrypted.key", "abc.rbf", "out.dat"},
                                      dir.path(), "", [] { return ::setsid() >= 0; });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "*** Secret key file 'encrypted.key' is encrypted, and there is no terminal to ask its "
              "passphrase on: give --passphrase-file=FILE\n");
    EXPECT_FALSE(exists(dir / "out.dat"));
}

// Reads what the terminal shows until `wanted` appears, it ends, or it
// shows nothing for 10 seconds.
std::string read_until(int fd, const std::string& wanted, std::string shown = {}) {
    char buffer[256];
    while (shown.find(wanted) == std::string::npos) {
        struct pollfd ready {
            fd, POLLIN, 0
        };
        // poll returns 0 after 10000 ms with no output, or -1 on error; either ends the wait, so a
        // tool that never prints cannot hang the test.
        if (::poll(&ready, 1, 10000) != 1) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The read gives 0 or -1 once the terminal's other side is closed, as after the tool
        // exits, which also ends the wait.
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
}

TEST_F(Signing, ASignatureOnStandardErrorsTerminalIsRefused) {
    int terminal = -1;
    // forkpty makes the child's standard input, output and error the new terminal, so /dev/stderr
    // in the child is that terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If chdir or execl fails, the child exits with 127, which the status check below rejects.
        if (::chdir(dir.path().c_str()) == 0) {
            ::execl(DIVEZEDOROZE_EXE, "divezedoroze", "-q", "--version=1.2.3", "--sign=signing_test.key",
                    "--signature=/dev/stderr", "abc.rbf", "out.dat", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    // The message goes to the terminal, so it is read from the master side rather than captured.
    const std::string shown = read_until(terminal, "where messages go");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
    EXPECT_NE(shown.find("*** Signature file '/dev/stderr' is standard error's file too, where messages go"),
              std::string::npos)
        << shown;
    EXPECT_FALSE(exists(dir / "out.dat"));
}

TEST_F(EncryptedKey, ThePassphraseIsTypedAtTheTerminalWithoutEcho) {
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.path().c_str()) == 0) {
            ::execl(DIVEZEDOROZE_EXE, "divezedoroze", "-q", "--timestamp=1593835520", "--version=1.2.3",
                    "--sign=encrypted.key", "abc.rbf", "out.dat", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    const std::string prompt = "Passphrase for secret key 'encrypted.key': ";
    std::string shown = read_until(terminal, prompt);
    ASSERT_NE(shown.find(prompt), std::string::npos) << shown;
    // The echo is off before the prompt is shown.
    struct termios settings {};
    // tcgetattr on the master side reports the terminal settings that the child changed.
    ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0u);
    // Stopped (Ctrl-Z), then continued (fg) on a terminal whose shell put
    // its echo back on: the echo goes off again, and the prompt shows again.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int stopped = 0;
    // WUNTRACED makes waitpid return once the child has stopped, so echo is turned back on while
    // the child cannot act.
    ASSERT_EQ(::waitpid(child, &stopped, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    settings.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    // The search for the prompt starts afresh from the output after the child resumes, so the
    // earlier prompt cannot satisfy it: the prompt must be printed again.
    shown = read_until(terminal, prompt, read_until(terminal, "\n"));
    ASSERT_NE(shown.find(prompt), std::string::npos) << shown;
    ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0u);
    const std::string typed = passphrase + "\n";
    // Typed on the master side as a user would type it, with the newline that ends the passphrase.
    ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Whatever the terminal showed up to the tool's exit is added. With echo off, the passphrase
    // must not appear in it.
    shown = read_until(terminal, "\n", shown);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(shown.find(passphrase), std::string::npos) << shown;
    EXPECT_EQ(read_file(dir / "out.dat.minisig"), bytes_of(abc_signature));
}

}  // namespace
}  // namespace divezedoroze::test

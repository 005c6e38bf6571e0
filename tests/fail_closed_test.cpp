// Outputs that fail closed: a run that fails leaves no CRC-valid image
// anywhere, the banner never lands in an image, sizes are compared without
// wrapping, and a replacement keeps set-ID bits only with their owner.
#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

namespace divezedoroze::test {
namespace {

// Appends a byte to the bitstream just before the read that checks that
// it ended where it was measured (the only one-byte read of a run).
class GrowsAtTheEnd : public Io {
public:
    explicit GrowsAtTheEnd(std::string path) : path_(std::move(path)) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        if (size == 1) {
            const int append = ::open(path_.c_str(), O_WRONLY | O_APPEND);
            if (append < 0 || ::write(append, "!", 1) != 1) {
                ADD_FAILURE() << "cannot append to " << path_;
            }
            ::close(append);
        }
        return Io::read(fd, buffer, size);
    }

private:
    std::string path_;
};

// A bitstream that changes at its end: what reaches a FIFO is the image
// without its CRC, so that a reader that does not check the status still
// refuses it.
TEST(FailClosed, AChangedBitstreamSendsNoCrc) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    set_mtime(dir / "in.rbf", 0x5F000000);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = read_file(dir / "fifo"); });
    GrowsAtTheEnd io(dir / "in.rbf");
    const RunResult result =
        run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "fifo"}, io);
    reader.join();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** RBF file '" + (dir / "in.rbf") + "' changed while it was read\n");
    EXPECT_EQ(received, Bytes(abc_image.begin(), abc_image.end() - 4));
}

// The banner goes where standard output's file is not the image, decided
// as the output is: even where /proc is missing and /dev/stdout leads
// nowhere, packaging to /dev/stdout gives the image alone on standard
// output.
TEST(FailClosed, TheBannerNeverLandsInTheImageWithoutProc) {
#ifdef DIVEZEDOROZE_UNDER_ASAN
    GTEST_SKIP() << "the sanitizers' runtime needs /proc";
#endif
    if (!is_root()) {
        GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
    }
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    const auto without_proc = [] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
    };
    const RunResult result =
        run_tool({"--version=1.2.3", "--timestamp=0x5F000000", "in.rbf", "/dev/stdout"}, dir.path(), "", without_proc);
    if (result.status == 127) {
        GTEST_SKIP() << "cannot make a mount namespace here";
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(bytes_of(result.out), abc_image);
    EXPECT_EQ(result.err, banner);
}

// An image whose payload size is 4294967263 has a code size that does not
// fit 32 bits: a code size field that wrapped to 0 is wrong, not a match.
TEST(FailClosed, CodeSizeIsComparedWithoutWrapping) {
    ScratchDir dir;
    Bytes image = abc_image;
    for (const std::size_t at : {16u, 17u, 18u, 19u}) {
        image[at] = 0;  // ih_code_size 0
    }
    image[52] = 0xDF;  // payload size 0xFFFFFFDF
    image[53] = image[54] = image[55] = 0xFF;
    write_file(dir / "wrapped.dat", image);
    const RunResult result = run_in_process({"divezedoroze", "-q", "--verify", dir / "wrapped.dat"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Code size: expected 4294967296, found 0\n"), std::string::npos) << result.err;
}

// Refuses to give a file away, as an unprivileged process would be.
class NoChown : public Io {
public:
    int fchown(int, uid_t, gid_t) override {
        errno = EPERM;
        return -1;
    }
};

// Set-user-ID and set-group-ID bits stay only with the owner and group
// they were set by, as cp -p keeps them.
TEST(FailClosed, SetIdBitsStayOnlyWithTheirOwner) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make files of other users";
    }
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    write_file(dir / "in.rbf", "abc");
    ASSERT_EQ(::chmod((dir / "in.rbf").c_str(), 0644), 0);

    // Another user replacing root's set-user-ID file in a directory anyone
    // may write: the new file is theirs, without the bit.
    write_file(dir / "root.dat", "root's");
    ASSERT_EQ(::chmod((dir / "root.dat").c_str(), 04777), 0);
    RunResult result = run_as_nobody({"--version=1.0.0", "in.rbf", "root.dat"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "root.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    // Where the owner cannot be kept, neither can the bits.
    write_file(dir / "theirs.dat", "theirs");
    ASSERT_EQ(::chown((dir / "theirs.dat").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod((dir / "theirs.dat").c_str(), 06755), 0);
    NoChown io;
    result = run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "theirs.dat"}, io);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(::stat((dir / "theirs.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Where the owner is kept but the group is not, they go too.
    write_file(dir / "group.dat", "group's");
    ASSERT_EQ(::chown((dir / "group.dat").c_str(), 0, 4321), 0);
    ASSERT_EQ(::chmod((dir / "group.dat").c_str(), 06755), 0);
    result = run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "group.dat"}, io);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(::stat((dir / "group.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Where it is kept, so are they.
    write_file(dir / "kept.dat", "kept");
    ASSERT_EQ(::chown((dir / "kept.dat").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod((dir / "kept.dat").c_str(), 06755), 0);
    result = run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "kept.dat"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(::stat((dir / "kept.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

// A file the user may write, in a directory where they may not create
// one: the refusal says why, since `cat > file` would work.
TEST(FailClosed, AReplacementRefusedByTheDirectorySaysSo) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_file(dir / "in.rbf", "abc");
    ASSERT_EQ(::chmod((dir / "in.rbf").c_str(), 0644), 0);
    write_file(dir / "open.dat", "anyone may write me");
    ASSERT_EQ(::chmod((dir / "open.dat").c_str(), 0666), 0);
    const RunResult result = run_as_nobody({"-q", "--version=1.0.0", "in.rbf", "open.dat"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "*** Couldn't replace output file 'open.dat': no permission to create files in its directory\n");
    EXPECT_EQ(read_file(dir / "open.dat"), bytes_of("anyone may write me"));
}

std::string text_of(const std::string& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Standard output's regular file, written where it stands, is taken back
// when the run fails: an extract from a pipe whose CRC turns out wrong
// leaves the file as it was, truncated or appended to.
TEST(FailClosed, StandardOutputsFileIsTakenBackWhenTheRunFails) {
    ScratchDir dir;
    Bytes bad = abc_image;
    bad.back() ^= 0x01;
    write_file(dir / "bad.dat", bad);
    write_file(dir / "kept.rbf", "kept");
    const RunResult result = run_shell("cd '" + dir.path() + "' && cat bad.dat | '" + tool +
                                       "' -q --extract /dev/stdin - > new.rbf; echo $? > status; cat bad.dat | '" +
                                       tool + "' -q --extract /dev/stdin - >> kept.rbf; echo $? >> status");
    EXPECT_EQ(text_of(dir / "status"), "1\n1\n") << result.err;
    EXPECT_EQ(read_file(dir / "new.rbf"), Bytes{});
    EXPECT_EQ(text_of(dir / "kept.rbf"), "kept");
}

// A run that fails cuts standard output's file back only over the bytes it
// wrote: one that wrote nothing (the bitstream fails to read before the
// first block of the image goes out) leaves the file as it was, even one
// opened without truncation (1<>); one that wrote past the file's end
// takes all of it back; and bytes written over the file's own, with more
// of the file after them, cannot be given back and stay.
TEST(FailClosed, StandardOutputsFileIsCutBackOnlyOverWhatTheRunWrote) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(600000, 0x42));
    const Bytes big_old(1 << 20, 'Z');
    Bytes big_after_a_block = big_old;  // the first block of the image went out over it
    const Bytes image_start = {0xA5, 0xF1, 0x06, 0x01};
    std::copy(image_start.begin(), image_start.end(), big_after_a_block.begin());
    struct Case {
        const char* what;
        int flags;  // standard output's file is opened with these
        Bytes before;
        long read_before_error;  // bytes of the bitstream read before the read that fails
        Bytes after;             // what the file holds after the run
        // Only the size, the first bytes (the image's magic) and those after
        // the image's first 256 KiB block are compared.
        bool only_head_and_size = false;
    };
    const std::vector<Case> cases = {
        {"1<>, nothing written", O_RDWR, bytes_of("PRECIOUS"), 10, bytes_of("PRECIOUS")},
        {">>, nothing written", O_WRONLY | O_APPEND, bytes_of("kept"), 10, bytes_of("kept")},
        {"1<>, a block written past the end", O_RDWR, bytes_of("PRECIOUS"), 400000, Bytes{}},
        {">>, a block written", O_WRONLY | O_APPEND, bytes_of("kept"), 400000, bytes_of("kept")},
        {">, a block written", O_WRONLY | O_TRUNC, bytes_of("old"), 400000, Bytes{}},
        {"1<>, a block written over a longer file", O_RDWR, big_old, 400000, big_after_a_block, true},
    };
    for (const Case& c : cases) {
        write_file(dir / "so", c.before);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open((dir / "so").c_str(), c.flags);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                ::_exit(127);
            }
            FaultyIo io;
            io.reads_before_end = c.read_before_error;
            io.read_errno = EIO;
            const RunResult result = run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", "-"}, io);
            ::_exit(result.status);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what;
        const Bytes after = read_file(dir / "so");
        if (c.only_head_and_size) {
            ASSERT_EQ(after.size(), c.after.size()) << c.what;
            EXPECT_TRUE(std::equal(after.begin(), after.begin() + 4, c.after.begin())) << c.what;
            EXPECT_TRUE(std::equal(after.begin() + 262144, after.end(), c.after.begin() + 262144)) << c.what;
        } else {
            EXPECT_EQ(after, c.after) << c.what;
        }
    }

    // From the command line: an extract from a damaged file is checked
    // whole before a byte goes out, so the file it would go to is untouched.
    Bytes damaged = abc_image;
    damaged[74] = 'x';
    write_file(dir / "damaged.dat", damaged);
    const RunResult result =
        run_shell("cd '" + dir.path() + "' && printf PRECIOUS > so && '" + tool + "' -q --extract damaged.dat - 1<>so");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "CRC-32: expected 0x8d7c493e, found 0x244a82a4\n");
    EXPECT_EQ(read_file(dir / "so"), bytes_of("PRECIOUS"));
}

// Written from the start of a file it does not truncate (1<>), the image
// leaves none of the old bytes after it.
TEST(FailClosed, NoStaleBytesFollowTheImageInStandardOutputsFile) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    write_file(dir / "old.dat", Bytes(3000, 0x5A));
    const RunResult result = run_shell("cd '" + dir.path() + "' && '" + tool +
                                       "' -q --version=1.2.3 --timestamp=0x5F000000 in.rbf - 1<>old.dat");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "old.dat"), abc_image);
}

// Messages go to standard error: an output that shares its file would get
// them among its bytes, so it is refused before anything is written. A
// device such as a null device may be shared.
TEST(FailClosed, AnOutputSharedWithStandardErrorIsRefused) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    const std::string run = "cd '" + dir.path() + "' && '" + tool + "' --version=1.2.3 in.rbf ";
    RunResult result = run_shell(run + "- > both 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(text_of(dir / "both"), "*** Output file '-' is standard error's file too, where messages go\n");
    result = run_shell(run + "- 2>&1 | cat > piped");
    EXPECT_EQ(text_of(dir / "piped"), "*** Output file '-' is standard error's file too, where messages go\n");
    result = run_shell(run + "/dev/stderr 2> err.dat");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(text_of(dir / "err.dat"),
              "*** Output file '/dev/stderr' is standard error's file too, where messages go\n");
    if (make_device(dir / "null", null_device)) {
        result = run_shell(run + "null 2> null");
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

// A reader that goes away ends the run with a message and status 1, not a
// silent death by SIGPIPE.
TEST(FailClosed, AReaderThatGoesAwayIsAFailure) {
    ScratchDir dir;
    write_file(dir / "big.rbf", Bytes(1 << 20, 0x42));
    const RunResult result = run_shell("cd '" + dir.path() + "' && { '" + tool +
                                       "' -q --version=1.2.3 big.rbf - 2> err; echo $? > status; } | head -c 100 > "
                                       "head.out");
    EXPECT_EQ(text_of(dir / "status"), "1\n");
    EXPECT_EQ(text_of(dir / "err"), "*** Couldn't write output file '-': Broken pipe\n");
}

// A symlink another user planted in a sticky directory anyone may write is
// not followed, as the kernel's protected_symlinks would not follow it.
TEST(FailClosed, AnotherUsersSymlinkInAStickyDirectoryIsRefused) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make a link owned by another user";
    }
    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    write_file(dir / "in.rbf", "abc");
    write_file(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "shared/trap.dat").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "shared/trap.dat").c_str(), nobody, nobody), 0);
    RunResult result =
        run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "shared/trap.dat"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't open output file '" + (dir / "shared/trap.dat") + "': Permission denied\n");
    EXPECT_EQ(text_of(dir / "victim"), "precious");

    // One's own link there is followed, as before.
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "shared/mine.dat").c_str()), 0);
    result = run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "shared/mine.dat"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "victim").size(), 80u);
}

// The kernel's protected_symlinks rule, applied to every link met along
// the output's path, in a directory part as in the last part and inside a
// link's target: a link is refused only in a sticky directory that anyone
// may write, and only when neither the follower (root here) nor the
// directory's owner owns it.
TEST(FailClosed, TheLinkRuleHoldsAlongTheWholePath) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make links owned by another user";
    }
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    set_mtime(dir / "in.rbf", 0x5F000000);
    ASSERT_EQ(::mkdir((dir / "victims").c_str(), 0755), 0);
    struct Directory {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    for (const Directory& d : {Directory{"shared", 01777, 0}, Directory{"theirs", 01777, nobody},
                               Directory{"open", 0777, 0}, Directory{"closed", 01775, 0}}) {
        ASSERT_EQ(::mkdir((dir / d.name).c_str(), d.mode), 0);
        ASSERT_EQ(::chmod((dir / d.name).c_str(), d.mode), 0);
        ASSERT_EQ(::chown((dir / d.name).c_str(), d.owner, d.owner), 0);
    }
    // Each link below is nobody's, but "mine", root's own.
    const auto link = [&dir](const std::string& target, const std::string& name, bool theirs = true) {
        ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0) << name;
        if (theirs) {
            ASSERT_EQ(::lchown((dir / name).c_str(), nobody, nobody), 0) << name;
        }
    };
    link(dir / "victims", "shared/d");
    link(dir / "victims/victim.dat", "shared/f");
    link(dir / "victims", "theirs/d");
    link(dir / "victims", "open/d");
    link(dir / "victims", "closed/d");
    link("../victims", "shared/relative");
    link("shared/d", "mine", false);
    struct Case {
        std::string output;
        bool followed;
    };
    for (const Case& c : {
             Case{"shared/d/victim.dat", false},             // another user's link as a directory part
             Case{"shared/relative/victim.dat", false},      // the same, with a relative target
             Case{"shared/f", false},                        // ... as the last part
             Case{"mine/victim.dat", false},                 // behind one's own link
             Case{"shared/d/../victims/victim.dat", false},  // followed before ".." leaves it
             Case{"theirs/d/victim.dat", true},              // the link's owner owns the directory
             Case{"open/d/victim.dat", true},                // anyone may write there, but it is not sticky
             Case{"closed/d/victim.dat", true},              // sticky, but not everyone's to write
         }) {
        write_file(dir / "victims/victim.dat", "precious");
        const RunResult result =
            run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / c.output});
        if (c.followed) {
            EXPECT_EQ(result.status, 0) << c.output << ": " << result.err;
            EXPECT_EQ(read_file(dir / "victims/victim.dat"), abc_image) << c.output;
        } else {
            EXPECT_EQ(result.status, 1) << c.output;
            EXPECT_EQ(result.err, "*** Couldn't open output file '" + (dir / c.output) + "': Permission denied\n");
            EXPECT_EQ(read_file(dir / "victims/victim.dat"), bytes_of("precious")) << c.output;
        }
    }
}

// An image of an empty bitstream, which packaging refuses to write, fails
// the check, and so is never extracted.
TEST(FailClosed, AnImageOfNothingFailsTheCheck) {
    ScratchDir dir;
    Bytes empty(abc_image.begin(), abc_image.begin() + 72);
    empty[16] = 33;  // code size
    for (const std::size_t at : {52u, 53u, 54u, 55u}) {
        empty[at] = 0;  // payload size
    }
    unsigned sum = 0;
    for (std::size_t i = 40; i < 70; ++i) {
        sum += empty[i];
    }
    empty[70] = static_cast<unsigned char>(sum & 0xFF);
    empty[71] = static_cast<unsigned char>((sum >> 8) & 0xFF);
    empty.push_back(0xFF);
    const std::uint32_t crc = reference_crc(empty);
    for (int i = 0; i < 4; ++i) {
        empty.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    }
    write_file(dir / "empty.dat", empty);
    RunResult result = run_in_process({"divezedoroze", "-q", "--verify", dir / "empty.dat"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Bitstream size: expected 1 byte or more, found 0 bytes\n");
    result = run_in_process({"divezedoroze", "-q", "--extract", dir / "empty.dat", dir / "out.rbf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(exists(dir / "out.rbf"));
}

// The link rule holds even where the link leads to the file of standard
// output or standard error, which the run writes through its descriptor:
// another user's link in a shared sticky directory is not followed there
// either, and a name of a standard descriptor that is not open for writing
// (closed, and so holding /dev/null, or read-only) fails the run however
// it is spelt.
TEST(FailClosed, NoLinkOrSpellingLeadsToAStandardDescriptorUnjudged) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make links owned by another user";
    }
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    ASSERT_EQ(::mkdir((dir / "st").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir / "st").c_str(), 01777), 0);
    for (const auto& [name, target] : {std::pair<std::string, std::string>{"st/out", "/proc/self/fd/1"},
                                       std::pair<std::string, std::string>{"st/log", dir / "victim.log"},
                                       std::pair<std::string, std::string>{"st/err", "/proc/self/fd/2"}}) {
        ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
        ASSERT_EQ(::lchown((dir / name).c_str(), nobody, nobody), 0);
    }
    const std::string run = "cd '" + dir.path() + "' && '" + tool + "' -q --version=1.2.3 in.rbf ";
    for (const char* output : {"st/out", "st/log"}) {
        write_file(dir / "victim.log", "VICTIM\n");
        const RunResult result = run_shell(run + output + " >> victim.log");
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_EQ(result.err, std::string("*** Couldn't open output file '") + output + "': Permission denied\n");
        EXPECT_EQ(read_file(dir / "victim.log"), bytes_of("VICTIM\n")) << output;
    }
    RunResult result = run_shell(run + "st/err 2>> victim.log");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "victim.log"),
              bytes_of("VICTIM\n*** Couldn't open output file 'st/err': Permission denied\n"));

    ASSERT_EQ(::symlink("/dev/stdout", (dir / "mine").c_str()), 0);
    write_file(dir / "ro.txt", "read only");
    for (const char* output : {"/dev//stdout", "/dev/./stdout", "/proc/self/../self/fd/1", "mine"}) {
        for (const char* redirection : {" >&-", " 1<ro.txt"}) {
            result = run_shell(run + output + redirection);
            EXPECT_EQ(result.status, 1) << output << redirection;
            EXPECT_EQ(result.err, std::string("*** Couldn't open output file '") + output + "': Bad file descriptor\n")
                << output << redirection;
            EXPECT_EQ(read_file(dir / "ro.txt"), bytes_of("read only")) << output << redirection;
        }
    }
}

// A name that ends in "/." or "/", given or read from a link, names a
// directory, never a file to write.
TEST(FailClosed, ANameForADirectoryIsNeverWrittenAsAFile) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    write_file(dir / "o3", previous);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("newt/", (dir / "lslash").c_str()), 0);
    ASSERT_EQ(::symlink("o3/.", (dir / "ldot").c_str()), 0);
    ASSERT_EQ(::symlink("sub/.", (dir / "lsub").c_str()), 0);
    struct Case {
        const char* output;
        const char* reason;
    };
    for (const Case& c : {Case{"o1.dat/.", "No such file or directory"}, Case{"o3/.", "Not a directory"},
                          Case{"sub/.", "Is a directory"}, Case{"lslash", "No such file or directory"},
                          Case{"ldot", "Not a directory"}, Case{"lsub", "Is a directory"}}) {
        const RunResult result = run_tool({"-q", "--version=1.2.3", "in.rbf", c.output}, dir.path());
        EXPECT_EQ(result.status, 1) << c.output;
        EXPECT_EQ(result.err, std::string("*** Couldn't open output file '") + c.output + "': " + c.reason + "\n");
    }
    EXPECT_FALSE(exists(dir / "o1.dat"));
    EXPECT_FALSE(exists(dir / "newt"));
    EXPECT_EQ(read_file(dir / "o3"), bytes_of(previous));
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{});
}

// Not even root replaces another user's file in a sticky directory anyone
// may write: the image would be that user's, to change before it is
// flashed.
TEST(FailClosed, RootReplacesNoFileAnotherUserPlantedInASharedDirectory) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make a file owned by another user";
    }
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    ASSERT_EQ(::mkdir((dir / "st").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir / "st").c_str(), 01777), 0);
    write_file(dir / "st/planted.dat", previous);
    ASSERT_EQ(::chown((dir / "st/planted.dat").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod((dir / "st/planted.dat").c_str(), 0666), 0);
    RunResult result =
        run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "st/planted.dat"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "*** Couldn't open output file '" + (dir / "st/planted.dat") + "': Operation not permitted\n");
    EXPECT_EQ(read_file(dir / "st/planted.dat"), bytes_of(previous));
    // Root's own file there, and another user's in a sticky directory only
    // root may write, are replaced as before.
    write_file(dir / "st/mine.dat", previous);
    result = run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "st/mine.dat"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(::chmod((dir / "st").c_str(), 01755), 0);
    result = run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "st/planted.dat"});
    EXPECT_EQ(result.status, 0) << result.err;
}

// A file that no name reaches (deleted, held open by the caller) is
// written in place through its descriptor; an extraction that fails
// leaves it as it was.
TEST(FailClosed, AFailedExtractionLeavesAnUnnamedFileAsItWas) {
    ScratchDir dir;
    Bytes bad = abc_image;
    bad.back() ^= 0x01;
    write_file(dir / "bad.dat", bad);
    const int fd = ::open((dir / "gone").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const Bytes held(8000, 'H');
    ASSERT_EQ(::write(fd, held.data(), held.size()), static_cast<ssize_t>(held.size()));
    ::unlink((dir / "gone").c_str());
    const RunResult result =
        run_in_process({"divezedoroze", "-q", "--extract", dir / "bad.dat", "/proc/self/fd/" + std::to_string(fd)});
    EXPECT_EQ(result.status, 1);
    Bytes after(9000);
    const ssize_t n = ::pread(fd, after.data(), after.size(), 0);
    ::close(fd);
    after.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(after, held);
}

// Puts `replacement` at `name` just before the run opens its output for
// writing in place, as another user who swaps names would.
class SwapsBeforeTheOpen : public Io {
public:
    SwapsBeforeTheOpen(std::string replacement, std::string name)
        : replacement_(std::move(replacement)), name_(std::move(name)) {}
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_TMPFILE) != O_TMPFILE && !swapped_) {
            swapped_ = true;
            if (::rename(replacement_.c_str(), name_.c_str()) != 0) {
                ADD_FAILURE() << "cannot swap " << name_;
            }
        }
        return Io::openat(dirfd, path, flags, mode);
    }

private:
    std::string replacement_;
    std::string name_;
    bool swapped_ = false;
};

// A FIFO judged on the walk, and swapped before it is opened: neither a
// link nor another file that took its name is written, and the failure
// says the output was replaced.
TEST(FailClosed, AFifoSwappedBeforeItsOpenIsNeverWrittenThrough) {
    ScratchDir dir;
    write_file(dir / "in.rbf", "abc");
    for (const bool link : {true, false}) {
        write_file(dir / "victim", previous);
        ::unlink((dir / "out").c_str());
        ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
        if (link) {
            ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "swap").c_str()), 0);
        } else {
            ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "swap").c_str()), 0);
        }
        SwapsBeforeTheOpen io(dir / "swap", dir / "out");
        const RunResult result =
            run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", dir / "out"}, io);
        EXPECT_EQ(result.status, 1) << link;
        EXPECT_EQ(result.err,
                  "*** Couldn't open output file '" + (dir / "out") + "': it was replaced while it was being opened\n");
        EXPECT_EQ(read_file(dir / "victim"), bytes_of(previous)) << link;
    }
}

}  // namespace
}  // namespace divezedoroze::test

// Outputs that fail closed: a run that fails leaves no CRC-valid image
// anywhere, the banner never lands in an image, sizes are compared without
// wrapping, and a replacement keeps set-ID bits only with their owner.
#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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

}  // namespace
}  // namespace divezedoroze::test

// What packaging commits, and only then: the bytes of the file as it was
// measured, synced before they replace anything, under any legal name,
// with the replaced file's permissions; and at every failed step the old
// output, no stray file and no leaked descriptor.
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace divezedoroze::test {
namespace {

std::size_t open_descriptors() {
    return list_dir("/proc/self/fd").size();
}

// Records the calls of a commit, and fails the one named.
class CommitIo : public NamedOnlyIo {
public:
    std::string fail;  // "fchmod", "futimens", "fsync", "linkat", "close", "renameat" or "write0"
    int fail_errno = EIO;
    std::vector<std::string> calls;
    std::size_t most_per_write = 0;  // > 0: short writes, with EINTR between them

    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (fail == "write0") {
            return 0;
        }
        if (most_per_write > 0) {
            interrupted_ = !interrupted_;
            if (interrupted_) {
                errno = EINTR;
                return -1;
            }
            size = std::min(size, most_per_write);
        }
        note("write");
        return Io::write(fd, buffer, size);
    }
    int close(int fd) override {
        return call("close", [&] { return Io::close(fd); });
    }
    int fchmod(int fd, mode_t mode) override {
        return call("fchmod", [&] { return Io::fchmod(fd, mode); });
    }
    int futimens(int fd, const struct timespec times[2]) override {
        return call("futimens", [&] { return Io::futimens(fd, times); });
    }
    int fsync(int fd) override {
        struct stat st {};
        ::fstat(fd, &st);
        return call(S_ISDIR(st.st_mode) ? "fsync dir" : "fsync", [&] { return Io::fsync(fd); });
    }
    int linkat(int a, const char* b, int c, const char* d, int e) override {
        return call("linkat", [&] { return Io::linkat(a, b, c, d, e); });
    }
    int renameat(int a, const char* b, int c, const char* d) override {
        return call("renameat", [&] { return Io::renameat(a, b, c, d); });
    }
    int syncfs(int fd) override {
        return call("syncfs", [&] { return Io::syncfs(fd); });
    }

private:
    bool interrupted_ = false;

    void note(const std::string& name) {
        if (calls.empty() || calls.back() != name) {
            calls.push_back(name);
        }
    }
    // A failed call does nothing, but for close, which always releases the
    // descriptor, as the system's does.
    int call(const std::string& name, const std::function<int()>& real) {
        note(name);
        if (fail != name) {
            return real();
        }
        if (name == "close") {
            real();
        }
        errno = fail_errno;
        return -1;
    }
};

class Commit : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "in.rbf", "abc");
        set_mtime(dir_ / "in.rbf", 0x5F000000);
        write_file(dir_ / "out.dat", previous);
    }

    RunResult package(const std::string& input, const std::string& output, Io& io = system_io()) {
        return run_in_process({"divezedoroze", "--version=1.2.3", input, output}, io);
    }

    void expect_untouched(const std::string& what) {
        EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous)) << what;
        std::vector<std::string> names = list_dir(dir_.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.rbf", "out.dat"})) << what << ": a stray file was left";
    }

    ScratchDir dir_;
};

TEST_F(Commit, SyncsTheFileBeforeItReplacesTheOutputAndTheDirectoryAfter) {
    for (const bool named : {false, true}) {
        CommitIo io;
        io.named_only = named;
        ASSERT_EQ(package(dir_ / "in.rbf", dir_ / "out.dat", io).status, 0);
        EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
        const std::vector<std::string> unnamed_calls = {"write", "fchmod",   "fsync",    "linkat",
                                                        "close", "renameat", "fsync dir"};
        const std::vector<std::string> named_calls = {"write", "fchmod", "fsync", "close", "renameat", "fsync dir"};
        EXPECT_EQ(io.calls, named ? named_calls : unnamed_calls);
    }
    // Extracting commits the same way, with the recorded time.
    write_file(dir_ / "image.dat", abc_image);
    CommitIo io;
    ASSERT_EQ(run_in_process({"divezedoroze", "--extract", dir_ / "image.dat", dir_ / "back.rbf"}, io).status, 0);
    EXPECT_EQ(io.calls,
              (std::vector<std::string>{"write", "futimens", "fsync", "linkat", "close", "renameat", "fsync dir"}));
}

// A drop box: a directory the user may write but not read, so that it
// cannot be opened to be synced. The rename in it is made durable through
// its filesystem, after the rename.
class DropBoxIo : public CommitIo {
public:
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        if ((flags & O_DIRECTORY) != 0 && (flags & (O_PATH | O_TMPFILE)) == O_DIRECTORY && std::string(path) == ".") {
            errno = EACCES;
            return -1;
        }
        return CommitIo::openat(dirfd, path, flags, mode);
    }
};

TEST_F(Commit, ADropBoxIsSyncedThroughItsFilesystemAfterTheRename) {
    DropBoxIo io;
    const RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat", io);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(io.calls,
              (std::vector<std::string>{"write", "fchmod", "fsync", "linkat", "close", "renameat", "syncfs"}));
    EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
}

TEST_F(Commit, EveryFailedStepKeepsTheOldOutputAndLeavesNothing) {
    for (const bool named : {false, true}) {
        for (const std::string step : {"fchmod", "fsync", "linkat", "close", "renameat", "write0"}) {
            if (named && step == "linkat") {
                continue;
            }
            CommitIo io;
            io.fail = step;
            io.named_only = named;
            const std::size_t before = open_descriptors();
            const RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat", io);
            const std::string what = step + (named ? " (named)" : "");
            EXPECT_EQ(result.status, 1) << what;
            const std::string reason = step == "write0" ? "No space left on device" : "Input/output error";
            EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': " + reason + "\n")
                << what;
            expect_untouched(what);
            EXPECT_EQ(open_descriptors(), before) << what << ": a descriptor leaked";
        }
    }
}

TEST_F(Commit, DirectoryThatCannotBeSyncedIsReportedAsSuch) {
    CommitIo io;
    io.fail = "fsync dir";
    const RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat", io);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Output file '" + (dir_ / "out.dat") +
                              "' is in place, but its directory could not be synced: Input/output error\n");
    EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
}

// EINVAL and EOPNOTSUPP from a sync say only that the file cannot be
// synced at all: forgiven for an output written in place (a FIFO, a
// device), but a replacement is a regular file, and its sync failing fails
// the run whatever the error, with the old file kept.
TEST_F(Commit, SyncThatCannotBeDoneFailsAReplacementButNotAFifo) {
    ScratchDir elsewhere;
    const std::string fifo = elsewhere / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        int error;
        std::string text;
    };
    for (const Case& c : {Case{EINVAL, "Invalid argument"}, Case{EOPNOTSUPP, "Operation not supported"}}) {
        CommitIo io;
        io.fail = "fsync";
        io.fail_errno = c.error;
        RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat", io);
        EXPECT_EQ(result.status, 1) << c.text;
        EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': " + c.text + "\n");
        expect_untouched(c.text);

        CommitIo in_place_io;
        in_place_io.fail = "fsync";
        in_place_io.fail_errno = c.error;
        result = package(dir_ / "in.rbf", fifo, in_place_io);
        EXPECT_EQ(result.status, 0) << c.text << ": " << result.err;
        Bytes got(abc_image.size() + 1);
        EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(abc_image.size())) << c.text;
        got.resize(abc_image.size());
        EXPECT_EQ(got, abc_image) << c.text;
    }
    ::close(reader);
}

TEST_F(Commit, ShortAndInterruptedWritesGiveTheSameImage) {
    CommitIo io;
    io.most_per_write = 7;
    ASSERT_EQ(package(dir_ / "in.rbf", dir_ / "out.dat", io).status, 0);
    EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
}

// Payload sizes that put the trailer byte and the CRC on each side of the
// 256 KiB block the writer stages bytes in, checked against the layout and
// a CRC computed bit by bit.
TEST_F(Commit, TrailerAndCrcAcrossTheBlockBoundary) {
    constexpr std::size_t block = std::size_t{256} * 1024;
    for (std::size_t payload_size = block - 72 - 6; payload_size <= block - 72 + 1; ++payload_size) {
        Bytes payload(payload_size);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        write_file(dir_ / "big.rbf", payload);
        ASSERT_EQ(package(dir_ / "big.rbf", dir_ / "big.dat").status, 0);
        const Bytes image = read_file(dir_ / "big.dat");
        ASSERT_EQ(image.size(), payload_size + 77) << payload_size;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 72)) << payload_size;
        EXPECT_EQ(image[72 + payload_size], 0xFF) << payload_size;
        const Bytes covered(image.begin(), image.end() - 4);
        EXPECT_EQ(le32_at(image, 73 + payload_size), reference_crc(covered)) << payload_size;
    }
}

TEST_F(Commit, OutputNamesOfEveryLegalLength) {
    for (const bool named : {false, true}) {
        for (const std::size_t length : {std::size_t{1}, std::size_t{245}, std::size_t{246}, std::size_t{255}}) {
            const std::string name = dir_ / std::string(length, named ? 'n' : 'u');
            CommitIo io;
            io.named_only = named;
            const RunResult result = package(dir_ / "in.rbf", name, io);
            EXPECT_EQ(result.status, 0) << length << ": " << result.err;
            EXPECT_EQ(read_file(name), abc_image) << length;
            ::unlink(name.c_str());
        }
    }
    expect_untouched("long names");
}

// Records the name the image had just before it was renamed into place.
class RenameSpy : public NamedOnlyIo {
public:
    std::string renamed_from;
    int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) override {
        renamed_from = oldpath;
        return Io::renameat(olddirfd, oldpath, newdirfd, newpath);
    }
};

// The name an image has until it is complete is hidden (a leading dot),
// holds the output's name and a random part, and is never longer than a
// name may be.
TEST_F(Commit, TheTemporaryNameIsHiddenAndNamesTheOutput) {
    const std::string longest(255, 'n');
    struct Case {
        std::string base;
        std::string start;  // what the temporary name begins with
    };
    for (const Case& c : {Case{"out.dat", ".out.dat."}, Case{longest, "." + longest.substr(0, 245) + "."}}) {
        for (const bool named : {false, true}) {
            RenameSpy io;
            io.named_only = named;
            ASSERT_EQ(package(dir_ / "in.rbf", dir_ / c.base, io).status, 0) << c.base.size();
            const std::string& name = io.renamed_from;
            EXPECT_EQ(name.substr(0, c.start.size()), c.start) << name;
            EXPECT_EQ(name.size(), c.start.size() + 8) << name;
            EXPECT_EQ(name.find('/'), std::string::npos) << name;
        }
    }
    ::unlink((dir_ / longest).c_str());
    write_file(dir_ / "out.dat", previous);
    expect_untouched("temporary names");
}

// Makes the bitstream grow while it is copied, as a build still writing
// it would.
class GrowingIo : public Io {
public:
    explicit GrowingIo(std::string path) : path_(std::move(path)) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = Io::read(fd, buffer, size);
        if (n > 0) {
            std::ofstream(path_, std::ios::binary | std::ios::app) << "more";
        }
        return n;
    }

private:
    std::string path_;
};

// After the bitstream's first read, rewrites it with other bytes of the
// same size and puts its times back, as a careful copy over it would:
// only its change time, which no one can set, tells.
class SameSizeRewriteIo : public Io {
public:
    explicit SameSizeRewriteIo(std::string path) : path_(std::move(path)) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = Io::read(fd, buffer, size);
        if (rewritten_) {
            return n;
        }
        rewritten_ = true;
        struct stat before {};
        struct stat after {};
        ::fstat(fd, &before);
        // The change time comes from a clock that may tick coarsely: the
        // rewrite is repeated until it has moved, as it would between two
        // real writers.
        do {
            write_file(path_, "xyz");
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
            ::fstat(fd, &after);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        return n;
    }

private:
    std::string path_;
    bool rewritten_ = false;
};

TEST_F(Commit, InputThatChangesWhileItIsReadIsRefused) {
    GrowingIo growing(dir_ / "in.rbf");
    SameSizeRewriteIo rewriting(dir_ / "in.rbf");
    struct Case {
        const char* what;
        std::string input;
        Io& io;
    };
    // A pseudo-file whose size says 0 has bytes all the same.
    for (const Case& c : {Case{"grown", dir_ / "in.rbf", growing},
                          Case{"rewritten with its times put back", dir_ / "in.rbf", rewriting},
                          Case{"pseudo-file", "/proc/version", system_io()}}) {
        write_file(dir_ / "in.rbf", "abc");
        set_mtime(dir_ / "in.rbf", 0x5F000000);
        const RunResult result = package(c.input, dir_ / "out.dat", c.io);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.err, "*** RBF file '" + c.input + "' changed while it was read\n") << c.what;
        expect_untouched(c.what);
    }
}

TEST_F(Commit, ImageGivenAsTheBitstreamIsRefused) {
    write_file(dir_ / "top.dat", abc_image);
    const RunResult result = package(dir_ / "top.dat", dir_ / "out.dat");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** RBF file '" + (dir_ / "top.dat") + "' is already an update image\n");
    EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous));
    // Three of the four bytes are a bitstream like any other.
    write_file(dir_ / "short.rbf", Bytes{0xA5, 0xF1, 0x06});
    EXPECT_EQ(package(dir_ / "short.rbf", dir_ / "short.dat").status, 0);
}

// Records whether any file was opened for writing.
class WriteOpenSpy : public Io {
public:
    bool opened_for_writing = false;
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        opened_for_writing = opened_for_writing || (flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY) != 0;
        return Io::openat(dirfd, path, flags, mode);
    }
};

TEST_F(Commit, EmptyBitstreamIsRefusedBeforeTheOutputIsOpened) {
    write_file(dir_ / "in.rbf", "");
    WriteOpenSpy spy;
    RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat", spy);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, "*** RBF file '" + (dir_ / "in.rbf") + "' is empty\n");
    EXPECT_FALSE(spy.opened_for_writing);
    expect_untouched("existing output");
    result = package(dir_ / "in.rbf", dir_ / "new.dat");
    EXPECT_EQ(result.status, 1);
    expect_untouched("new output");
    // One byte is a bitstream.
    write_file(dir_ / "in.rbf", "x");
    EXPECT_EQ(package(dir_ / "in.rbf", dir_ / "out.dat").status, 0);
}

// Sets a file's modification time, if the filesystem holds it exactly.
bool hold_mtime(const std::string& path, std::int64_t seconds) {
    try {
        set_mtime(path, seconds);
    } catch (const std::runtime_error&) {
        return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == seconds;
}

TEST_F(Commit, TimesTheImageCannotHoldAreRefusedUnlessReplaced) {
    const std::string in = dir_ / "in.rbf";
    const std::string refused =
        "*** RBF file '" + in + "' was modified outside 1970 to 2106; give --timestamp=SECONDS\n";
    const std::string clamped_run =
        "SOURCE_DATE_EPOCH=1000 '" + tool + "' -q --version=1.2.3 '" + in + "' '" + (dir_ / "new.dat") + "'";
    // 1960, a second before 1970, a second after 2106 began to wrap, 2152.
    const std::int64_t outside[] = {-315619200, -1, 0x100000000, 0x100000000 + 0x5F000000};
    for (const std::int64_t mtime : outside) {
        if (!hold_mtime(in, mtime)) {
            GTEST_SKIP() << "the filesystem of " << dir_.path() << " cannot hold the time " << mtime;
        }
        WriteOpenSpy spy;
        RunResult result = package(in, dir_ / "out.dat", spy);
        EXPECT_EQ(result.status, 1) << mtime;
        EXPECT_EQ(result.out, banner) << mtime;
        EXPECT_EQ(result.err, refused) << mtime;
        EXPECT_FALSE(spy.opened_for_writing) << mtime;
        expect_untouched(std::to_string(mtime));
        result = package(in, dir_ / "new.dat");
        EXPECT_EQ(result.status, 1) << mtime;
        expect_untouched(std::to_string(mtime) + ", new output");

        // --timestamp= replaces the time; SOURCE_DATE_EPOCH clamps it.
        result = run_in_process({"divezedoroze", "--timestamp=77", "--version=1.2.3", in, dir_ / "new.dat"});
        EXPECT_EQ(result.status, 0) << mtime << ": " << result.err;
        EXPECT_EQ(le32_at(read_file(dir_ / "new.dat"), 48), 77u) << mtime;
        result = run_shell(clamped_run);
        EXPECT_EQ(result.status, 0) << mtime << ": " << result.err;
        EXPECT_EQ(le32_at(read_file(dir_ / "new.dat"), 48), 1000u) << mtime;
        ::unlink((dir_ / "new.dat").c_str());
    }
    // The first and the last second the image holds.
    for (const std::int64_t mtime : {std::int64_t{0}, std::int64_t{0xFFFFFFFF}}) {
        ASSERT_TRUE(hold_mtime(in, mtime));
        ASSERT_EQ(package(in, dir_ / "out.dat").status, 0) << mtime;
        EXPECT_EQ(le32_at(read_file(dir_ / "out.dat"), 48), static_cast<std::uint32_t>(mtime));
    }
}

TEST_F(Commit, EmptyOutputNameIsNoSuchFile) {
    const RunResult result = package(dir_ / "in.rbf", "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't open output file '': No such file or directory\n");
}

TEST_F(Commit, FailedRunsLeakNoDescriptor) {
    ASSERT_EQ(::mkdir((dir_ / "dir").c_str(), 0700), 0);
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(package(dir_ / "dir", dir_ / "out.dat").status, 1);
        EXPECT_EQ(package(dir_ / "in.rbf", dir_ / "missing/out.dat").status, 1);
        EXPECT_EQ(run_in_process({"divezedoroze", "--verify", dir_ / "dir"}).status, 1);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Commit, RootReplacingAnotherUsersFileKeepsItsOwnerAndGroup) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    // An owner and a group that are neither root's nor each other's.
    ASSERT_EQ(::chown((dir_ / "out.dat").c_str(), nobody, 4321), 0);
    ASSERT_EQ(::chmod((dir_ / "out.dat").c_str(), 0640), 0);
    const RunResult result = package(dir_ / "in.rbf", dir_ / "out.dat");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "out.dat"), abc_image);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "out.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Commit, UnprivilegedUserMayNotReplaceWhatTheyMayNotWriteAndKeepsSetIdBits) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir_ / "in.rbf").c_str(), 0644), 0);
    // Their own read-only file, and root's file.
    write_file(dir_ / "readonly.dat", previous);
    ASSERT_EQ(::chown((dir_ / "readonly.dat").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir_ / "readonly.dat").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir_ / "out.dat").c_str(), 0644), 0);
    for (const std::string name : {"readonly.dat", "out.dat"}) {
        const RunResult result = run_as_nobody({"--version=1.0.0", "in.rbf", name}, dir_.path());
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.err, "*** Couldn't open output file '" + name + "': Permission denied\n") << name;
        EXPECT_EQ(read_file(dir_ / name), bytes_of(previous)) << name;
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, name == "out.dat" ? 0u : 65534u) << name << " changed owner";
    }
    // Another user's file they may write, in a sticky directory: replacing
    // it is not allowed, and is refused before anything is written.
    ASSERT_EQ(::mkdir((dir_ / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir_ / "sticky").c_str(), 01777), 0);
    write_file(dir_ / "sticky/shared.dat", previous);
    ASSERT_EQ(::chmod((dir_ / "sticky/shared.dat").c_str(), 0666), 0);
    const RunResult sticky = run_as_nobody({"--version=1.0.0", "in.rbf", "sticky/shared.dat"}, dir_.path());
    EXPECT_EQ(sticky.status, 1);
    EXPECT_EQ(sticky.err, "*** Couldn't open output file 'sticky/shared.dat': Operation not permitted\n");
    EXPECT_EQ(read_file(dir_ / "sticky/shared.dat"), bytes_of(previous));
    EXPECT_EQ(list_dir(dir_ / "sticky").size(), 1u);

    // Their own set-user-ID and set-group-ID file keeps those bits.
    write_file(dir_ / "setid.dat", previous);
    ASSERT_EQ(::chown((dir_ / "setid.dat").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir_ / "setid.dat").c_str(), 06755), 0);
    const RunResult result = run_as_nobody({"--version=1.0.0", "in.rbf", "setid.dat"}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "setid.dat").size(), 80u);
    EXPECT_EQ(file_mode(dir_ / "setid.dat"), 06755u);
}

}  // namespace
}  // namespace divezedoroze::test

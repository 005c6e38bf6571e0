// What packaging does with awkward inputs and outputs, and with a system
// that fails under it: an image is complete under the output's name or
// the output keeps what it held, and every failure says so.
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace divezedoroze::test {
namespace {

// A FIFO made in the test's directory, and its reading end, opened without
// blocking so that the tool's writes go through as they come.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    ~FifoReader() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool open() const { return fd_ >= 0; }

    // Everything written to the FIFO so far.
    std::string drain() const {
        std::string got;
        char block[256];
        ssize_t n = 0;
        while ((n = ::read(fd_, block, sizeof block)) > 0) {
            got.append(block, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
};

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "in.rbf", "abc");
        write_file(dir_ / "out.dat", previous);
    }

    // The output keeps its old content and no temporary file is left.
    void expect_untouched() {
        EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous));
        const std::vector<std::string> names = list_dir(dir_.path());
        EXPECT_EQ(names.size(), 2u) << "a temporary file was left behind";
    }

    RunResult package(std::vector<std::string> files, Io& io = system_io()) {
        std::vector<std::string> args = {"divezedoroze", "--version=1.0.0"};
        args.insert(args.end(), files.begin(), files.end());
        return run_in_process(args, io);
    }

    ScratchDir dir_;
};

TEST_F(FileSafety, InputThatIsNotARegularFileIsRefusedBeforeTheOutputIsTouched) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir_ / "dir").c_str(), 0700), 0);
    for (const std::string& input : {dir_ / "fifo", dir_ / "dir", std::string("/dev/null")}) {
        // Through the executable: a FIFO with no writer must not hang it.
        const RunResult result = run_tool({"--version=1.0.0", input, dir_ / "out.dat"});
        EXPECT_EQ(result.status, 1) << input;
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err, "*** RBF file '" + input + "' is not a regular file\n");
        EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous));
    }
}

// The largest bitstream is 4294967262 bytes: the code size, N + 33, must
// not wrap around 32 bits. One of that size is packaged (its first write
// fails, so that nothing so big is written, and the failure is the
// write's); one byte more is refused before the output is created.
TEST_F(FileSafety, LargestBitstreamIs4294967262Bytes) {
    const std::string big = dir_ / "big.rbf";
    struct Case {
        std::int64_t size;
        std::string err;  // for the output out.dat
    };
    for (const Case& c :
         {Case{4294967262, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': No space left on device\n"},
          Case{4294967263, "File '" + big + "' is too large (4294967263)\n"},
          Case{0x100000000, "File '" + big + "' is too large (4294967296)\n"}}) {
        make_sparse_file(big, c.size);
        FaultyIo io;
        io.writes_before_error = 0;
        RunResult result = package({big, dir_ / "out.dat"}, io);
        EXPECT_EQ(result.status, 1) << c.size;
        EXPECT_EQ(result.err, c.err) << c.size;
        EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous)) << c.size;

        FaultyIo new_io;
        new_io.writes_before_error = 0;
        result = package({big, dir_ / "new.dat"}, new_io);
        EXPECT_EQ(result.status, 1) << c.size;
        EXPECT_FALSE(exists(dir_ / "new.dat")) << c.size;
    }
    ::unlink(big.c_str());
    expect_untouched();
}

TEST_F(FileSafety, OutputThatIsTheInputIsRefused) {
    ASSERT_EQ(::symlink("in.rbf", (dir_ / "link.rbf").c_str()), 0);
    ASSERT_EQ(::link((dir_ / "in.rbf").c_str(), (dir_ / "hard.rbf").c_str()), 0);
    for (const std::string& output :
         {dir_ / "in.rbf", dir_.path() + "/./in.rbf", dir_.path() + "//in.rbf", dir_ / "link.rbf", dir_ / "hard.rbf"}) {
        const RunResult result = package({dir_ / "in.rbf", output});
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_EQ(result.err, "*** Output file '" + output + "' is the RBF file itself\n");
        EXPECT_EQ(read_file(dir_ / "in.rbf"), bytes_of("abc"));
    }
    // The same through a relative spelling, as users type it.
    const RunResult result = run_tool({"--version=1.0.0", "in.rbf", "./link.rbf"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Output file './link.rbf' is the RBF file itself\n");
    EXPECT_EQ(read_file(dir_ / "in.rbf"), bytes_of("abc"));
}

TEST_F(FileSafety, InputThatEndsEarlyOrFailsLeavesNoImage) {
    Bytes payload(300000, 0x5A);
    write_file(dir_ / "in.rbf", payload);
    struct Case {
        long end_after;
        int error;
        std::string reason;
    };
    for (const Case& c : {Case{0, 0, "unexpected end of file"}, Case{299999, 0, "unexpected end of file"},
                          Case{1000, EIO, "Input/output error"}}) {
        FaultyIo io;
        io.reads_before_end = c.end_after;
        io.read_errno = c.error;
        const RunResult result = package({dir_ / "in.rbf", dir_ / "out.dat"}, io);
        EXPECT_EQ(result.status, 1) << c.end_after;
        EXPECT_EQ(result.err, "*** Couldn't read RBF file '" + (dir_ / "in.rbf") + "': " + c.reason + "\n");
        expect_untouched();
    }
}

TEST_F(FileSafety, WriteOrCloseFailureLeavesTheOutputAsItWas) {
    Bytes payload(600000, 0xA5);
    write_file(dir_ / "in.rbf", payload);
    // In the headers, in the payload, at the trailer and the CRC.
    for (const long at : {0L, 50L, 72L, 300000L, 600072L, 600076L}) {
        FaultyIo io;
        io.writes_before_error = at;
        const RunResult result = package({dir_ / "in.rbf", dir_ / "out.dat"}, io);
        EXPECT_EQ(result.status, 1) << at;
        EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': No space left on device\n");
        expect_untouched();
    }
    FaultyIo io;
    io.fail_close = true;
    const RunResult result = package({dir_ / "in.rbf", dir_ / "out.dat"}, io);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': Input/output error\n");
    expect_untouched();
}

TEST_F(FileSafety, ExtractWriteFailureLeavesTheOutputAsItWas) {
    write_file(dir_ / "image.dat", abc_image);
    for (const long at : {0L, 2L}) {
        FaultyIo io;
        io.writes_before_error = at;
        io.write_errno = EIO;
        const RunResult result =
            run_in_process({"divezedoroze", "--extract", dir_ / "image.dat", dir_ / "out.dat"}, io);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "*** Couldn't write output file '" + (dir_ / "out.dat") + "': Input/output error\n");
        EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous));
    }
    FaultyIo io;
    io.reads_before_end = 60;
    io.read_errno = EIO;
    const RunResult result = run_in_process({"divezedoroze", "--extract", dir_ / "image.dat", dir_ / "out.dat"}, io);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't read DAT file '" + (dir_ / "image.dat") + "': Input/output error\n");
    EXPECT_EQ(read_file(dir_ / "out.dat"), bytes_of(previous));
    EXPECT_EQ(list_dir(dir_.path()).size(), 3u) << "a temporary file was left behind";
}

TEST_F(FileSafety, ExtractToAFifoSendsNothingFromADamagedImage) {
    FifoReader fifo(dir_ / "fifo");
    ASSERT_TRUE(fifo.open());
    Bytes damaged = abc_image;
    damaged[74] = 'x';  // the last payload byte: the CRC catches it only at the end
    write_file(dir_ / "damaged.dat", damaged);
    RunResult result = run_in_process({"divezedoroze", "--extract", dir_ / "damaged.dat", dir_ / "fifo"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fifo.drain(), "") << "a device or FIFO was given part of an unsound bitstream";

    write_file(dir_ / "image.dat", abc_image);
    result = run_in_process({"divezedoroze", "--extract", dir_ / "image.dat", dir_ / "fifo"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fifo.drain(), "abc");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "fifo").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 0x5F000000) << "the FIFO was given the image's time";
}

// Extraction to a FIFO reads the image twice: once to check it, then to
// send it. Between the two reads the file is rewritten with other bytes of
// the same size and its times put back (only the change time tells), or,
// while it is sent, a read returns a byte other than the one checked (as a
// writer through a shared memory map could make it).
class ChangesAfterTheCheck : public Io {
public:
    enum class Change {
        rewrite_between_reads,
        torn_read_while_sending,
        touched_while_sending,
        torn_headers_while_sending
    };
    ChangesAfterTheCheck(std::string path, Change change) : path_(std::move(path)), change_(change) {}

    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = Io::read(fd, buffer, size);
        if (n == 0 && !checked_) {
            checked_ = true;
            if (change_ == Change::rewrite_between_reads) {
                rewrite(fd);
            }
        } else if (n > 0 && checked_ && change_ == Change::torn_read_while_sending && ++reads_sent_ == 2) {
            // The first read takes the headers, the second the payload.
            static_cast<unsigned char*>(buffer)[1] ^= 0x01;  // "abc" becomes "acc"
        } else if (n > 0 && checked_ && change_ == Change::torn_headers_while_sending && ++reads_sent_ == 1) {
            static_cast<unsigned char*>(buffer)[0] ^= 0x01;  // the magic, read again
        } else if (n > 0 && checked_ && change_ == Change::touched_while_sending && ++reads_sent_ == 1) {
            // The same bytes, a new time: a writer that is not done yet.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0x60000000, 0}};
            ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
        }
        return n;
    }

private:
    void rewrite(int fd) {
        Bytes other = abc_image;
        other[73] = 'B';  // the image of "aBc", CRC and all, but for its header checksum
        struct stat before {};
        struct stat after {};
        ::fstat(fd, &before);
        do {
            write_file(path_, other);
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
            ::fstat(fd, &after);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    }

    std::string path_;
    Change change_;
    bool checked_ = false;
    int reads_sent_ = 0;
};

TEST_F(FileSafety, ExtractToAFifoSendsOnlyWhatItChecked) {
    FifoReader fifo(dir_ / "fifo");
    ASSERT_TRUE(fifo.open());
    const std::string image = dir_ / "image.dat";

    // Rewritten between the reads: refused before a byte is sent.
    write_file(image, abc_image);
    ChangesAfterTheCheck rewriting(image, ChangesAfterTheCheck::Change::rewrite_between_reads);
    RunResult result = run_in_process({"divezedoroze", "-q", "--extract", image, dir_ / "fifo"}, rewriting);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** DAT file '" + image + "' changed while it was read\n");
    EXPECT_EQ(fifo.drain(), "");

    // Torn while it is sent: what went cannot be taken back, but the CRC
    // computed again as it goes fails the run and says why.
    write_file(image, abc_image);
    ChangesAfterTheCheck tearing(image, ChangesAfterTheCheck::Change::torn_read_while_sending);
    result = run_in_process({"divezedoroze", "-q", "--extract", image, dir_ / "fifo"}, tearing);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "CRC-32: expected 0x2588e893, found 0x244a82a4\n");
    EXPECT_EQ(fifo.drain(), "acc");

    // Its headers torn as they are read again: nothing of it is sent.
    write_file(image, abc_image);
    ChangesAfterTheCheck tearing_headers(image, ChangesAfterTheCheck::Change::torn_headers_while_sending);
    result = run_in_process({"divezedoroze", "-q", "--extract", image, dir_ / "fifo"}, tearing_headers);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Image magic: expected 0x0106f1a5, found 0x0106f1a4\n");
    EXPECT_EQ(fifo.drain(), "");

    // Touched once the send began, its bytes the same: the file is checked
    // again at the end, and the run fails.
    write_file(image, abc_image);
    ChangesAfterTheCheck touching(image, ChangesAfterTheCheck::Change::touched_while_sending);
    result = run_in_process({"divezedoroze", "-q", "--extract", image, dir_ / "fifo"}, touching);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** DAT file '" + image + "' changed while it was read\n");
    EXPECT_EQ(fifo.drain(), "abc");
}

// With standard input and standard error closed, the files of the run
// must not take their numbers: the diagnostics of a damaged image would
// go into the FIFO that is the output.
TEST_F(FileSafety, ClosedStandardDescriptorsAreNeverAFileOfTheRun) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Bytes damaged = abc_image;
    damaged[74] = 'x';
    write_file(dir_ / "damaged.dat", damaged);
    const RunResult result =
        run_shell("'" + tool + "' --extract '" + (dir_ / "damaged.dat") + "' '" + (dir_ / "fifo") + "' 0<&- 2>&-");
    EXPECT_EQ(result.status, 1);
    char block[256];
    EXPECT_LE(::read(reader, block, sizeof block), 0) << "the diagnostics went into the output";
    ::close(reader);

    // A closed standard output still fails the run.
    write_file(dir_ / "image.dat", abc_image);
    const RunResult closed_out = run_shell("'" + tool + "' --report '" + (dir_ / "image.dat") + "' >&-");
    EXPECT_EQ(closed_out.status, 1);
    EXPECT_EQ(closed_out.err, "*** Couldn't write standard output\n");
}

TEST_F(FileSafety, OutputReachedThroughADeletedFilesDescriptorIsWrittenInPlace) {
    const int fd = ::open((dir_ / "gone.dat").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::unlink((dir_ / "gone.dat").c_str());
    const RunResult result = package({dir_ / "in.rbf", "/proc/self/fd/" + std::to_string(fd)});
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 80);
    ::close(fd);
    expect_untouched();
}

TEST_F(FileSafety, FullDeviceAsOutputIsReported) {
    if (!make_device(dir_ / "full", full_device)) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    const RunResult result = run_tool({"--version=1.0.0", "in.rbf", "full"}, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, "*** Couldn't write output file 'full': No space left on device\n");
}

TEST_F(FileSafety, DevicesAndFifosAreWrittenInPlaceAndKeepTheirTimes) {
    if (!make_device(dir_ / "null", null_device)) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    set_mtime(dir_ / "null", 1000);
    const RunResult result = package({dir_ / "in.rbf", dir_ / "null"});
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";

    // Extracting gives regular files the recorded time, and nothing else.
    write_file(dir_ / "image.dat", abc_image);
    const RunResult extracted = run_in_process({"divezedoroze", "--extract", dir_ / "image.dat", dir_ / "null"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    ASSERT_EQ(::stat((dir_ / "null").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000) << "a device was given the image's time";
}

TEST_F(FileSafety, ReplacedOutputKeepsItsModeAndNewOutputFollowsTheUmask) {
    ASSERT_EQ(::chmod((dir_ / "out.dat").c_str(), 0640), 0);
    EXPECT_EQ(package({dir_ / "in.rbf", dir_ / "out.dat"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "out.dat").size(), 80u);
    EXPECT_EQ(file_mode(dir_ / "out.dat"), 0640u);

    const mode_t old_mask = ::umask(027);
    const RunResult result = package({dir_ / "in.rbf", dir_ / "new.dat"});
    ::umask(old_mask);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file_mode(dir_ / "new.dat"), 0640u);
}

TEST_F(FileSafety, SymlinkedOutputUpdatesItsTargetAndKeepsTheLink) {
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../out.dat", (dir_ / "sub/link.dat").c_str()), 0);
    ASSERT_EQ(::symlink("sub/missing.dat", (dir_ / "dangling.dat").c_str()), 0);
    EXPECT_EQ(package({dir_ / "in.rbf", dir_ / "sub/link.dat"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "out.dat").size(), 80u);
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ / "sub/link.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    EXPECT_EQ(package({dir_ / "in.rbf", dir_ / "dangling.dat"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "sub/missing.dat").size(), 80u);
    ASSERT_EQ(::lstat((dir_ / "dangling.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileSafety, OutputThatCannotBeCreatedNamesThePathAsGiven) {
    ASSERT_EQ(::mkdir((dir_ / "dir").c_str(), 0700), 0);
    struct Case {
        std::string output;
        std::string reason;
    };
    for (const Case& c :
         {Case{dir_ / "missing/out.dat", "No such file or directory"}, Case{dir_ / "dir", "Is a directory"},
          Case{dir_ / "new/", "Is a directory"}, Case{dir_ / "in.rbf/out.dat", "Not a directory"}}) {
        const RunResult result = package({dir_ / "in.rbf", c.output});
        EXPECT_EQ(result.status, 1) << c.output;
        EXPECT_EQ(result.err, "*** Couldn't open output file '" + c.output + "': " + c.reason + "\n");
    }
}

// Root may write into any directory, so under root the run is made as
// nobody: the refusal is tested whoever runs the tests.
TEST_F(FileSafety, OutputInADirectoryTheUserMayNotWriteIsPermissionDenied) {
    ASSERT_EQ(::mkdir((dir_ / "locked").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ / "in.rbf").c_str(), 0644), 0);
    const std::vector<std::string> args = {"--version=1.0.0", "in.rbf", "locked/out.dat"};
    const RunResult result = is_root() ? run_as_nobody(args, dir_.path()) : run_tool(args, dir_.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "*** Couldn't open output file 'locked/out.dat': Permission denied\n");
    EXPECT_TRUE(list_dir(dir_ / "locked").empty());
}

// A drop box, a directory the user may write and enter but not read
// (0733), takes an output as cp would put one there: the directory is
// never opened for reading.
TEST_F(FileSafety, OutputInADirectoryTheUserMayNotReadIsWritten) {
    ASSERT_EQ(::mkdir((dir_ / "box").c_str(), 0733), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ / "in.rbf").c_str(), 0644), 0);
    const std::vector<std::string> args = {"-q", "--version=1.2.3", "--timestamp=0x5F000000", "in.rbf", "box/out.dat"};
    RunResult result;
    if (is_root()) {
        // Root reads every directory: the box is another user's.
        ASSERT_EQ(::chmod((dir_ / "box").c_str(), 0733), 0);
        result = run_as_nobody(args, dir_.path());
    } else {
        // One's own directory, without the read bit.
        ASSERT_EQ(::chmod((dir_ / "box").c_str(), 0333), 0);
        result = run_tool(args, dir_.path());
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir_ / "box/out.dat"), abc_image);
}

// An output named directly in the root directory goes there, whatever
// the working directory: run in process in a root of the test's own
// (chroot), from a directory below it.
TEST_F(FileSafety, OutputDirectlyInTheRootDirectory) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to change the root directory";
    }
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chroot(dir_.path().c_str()) != 0 || ::chdir("/sub") != 0) {
            ::_exit(77);
        }
        const RunResult result =
            run_in_process({"divezedoroze", "-q", "--version=1.2.3", "--timestamp=0x5F000000", "/in.rbf", "/new.dat"});
        ::_exit(result.status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot change the root directory here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir_ / "new.dat"), abc_image);
    EXPECT_TRUE(list_dir(dir_ / "sub").empty());
}

}  // namespace
}  // namespace divezedoroze::test

// No byte of an image that fails leaves the run: headers that fail stop
// the read before the payload, a pipe's payload waits in an unnamed file
// until the whole image has passed, and standard output's file is cut
// back over the run's own bytes only, never over another writer's.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace divezedoroze::test {
namespace {

// An image of `size` payload bytes, packaged by the tool.
Bytes packaged(const ScratchDir& dir, std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    write_file(dir / "payload.rbf", payload);
    const RunResult result =
        run_tool({"-q", "--version=1.2.3", "--timestamp=0x5F000000", "payload.rbf", "payload.dat"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    return read_file(dir / "payload.dat");
}

Bytes drain(int fd) {
    Bytes bytes;
    unsigned char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
}

struct PipedRun {
    int status = -1;
    Bytes sent;       // what came out of the output pipe
    Bytes left;       // what the run left unread in the input pipe
    std::string err;  // standard error
};

// Runs `--extract - -` (or to `output`, when given) with standard input and
// standard output both pipes: `input` goes in (written by another process,
// so that it may be larger than a pipe holds), and is then closed.
PipedRun extract_through_pipes(const ScratchDir& dir, const Bytes& input, const std::string& output = "-",
                               Io& io = system_io()) {
    PipedRun run;
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(in[0]);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) {
                ::_exit(0);  // the reader went away
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(in[1]);
    const pid_t tool_pid = ::fork();
    if (tool_pid == 0) {
        (void)::signal(SIGPIPE, SIG_IGN);
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::close(out[0]);
        const RunResult result = run_in_process({"divezedoroze", "-q", "--extract", "-", output}, io);
        write_file(dir / "err", result.err);
        ::_exit(result.status);
    }
    ::close(out[1]);
    run.sent = drain(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(tool_pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The writer is done once the run has gone: whatever it could not put
    // in the pipe the run did not read either.
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    run.left = drain(in[0]);
    ::close(in[0]);
    const Bytes err = exists(dir / "err") ? read_file(dir / "err") : Bytes{};
    run.err.assign(err.begin(), err.end());
    return run;
}

Bytes with_byte(Bytes bytes, std::size_t at, unsigned char value) {
    bytes.at(at) = value;
    return bytes;
}

// Headers that fail stop the run at byte 72: the payload is neither read
// nor sent, wherever it would go.
TEST(UnverifiedBytes, FailedHeadersStopTheReadAndSendNothing) {
    ScratchDir dir;
    const Bytes image = packaged(dir, 20000);
    Bytes endless_yes;
    for (int i = 0; i < 20000; ++i) {
        endless_yes.push_back('y');
        endless_yes.push_back('\n');
    }
    // 72 header bytes that claim 0xFFFFFFFF bytes of payload, and then more.
    Bytes huge_claim(abc_image.begin(), abc_image.begin() + 72);
    for (const std::size_t at : {52u, 53u, 54u, 55u}) {
        huge_claim[at] = 0xFF;
    }
    huge_claim.resize(20000, 0);
    struct Case {
        const char* what;
        Bytes input;
        std::string err;  // the first failure line
    };
    const Case cases[] = {
        {"a broken magic", with_byte(image, 0, 0xA4), "Image magic: expected 0x0106f1a5, found 0x0106f1a4\n"},
        {"a broken FPGA header checksum", with_byte(image, 70, 0x00), "Header checksum: expected 0x"},
        {"yes(1)", endless_yes, "Image magic: expected 0x0106f1a5, found 0x0a790a79\n"},
        {"a payload size of 0xFFFFFFFF", huge_claim, "Code size: expected 4294967328, found 36\n"},
    };
    for (const Case& c : cases) {
        for (const std::string output : {"-", "out.rbf"}) {
            const std::string what = std::string(c.what) + " to " + output;
            const PipedRun run = extract_through_pipes(dir, c.input, output == "-" ? "-" : dir / output);
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.sent, Bytes{}) << what;
            EXPECT_FALSE(exists(dir / "out.rbf")) << what;
            // Nothing after the headers was read.
            EXPECT_EQ(run.left, Bytes(c.input.begin() + 72, c.input.end())) << what;
            EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << what;
            // Only header checks: the end of the image was never read.
            for (const char* unread : {"File length", "Trailer", "CRC-32"}) {
                EXPECT_EQ(run.err.find(unread), std::string::npos) << what << ": " << run.err;
            }
        }
    }
}

// From a pipe to a pipe, the payload goes out only once the whole image
// has passed: a damaged payload, trailer or CRC sends nothing; a sound
// image sends its payload whole.
TEST(UnverifiedBytes, APipesPayloadWaitsForTheWholeImage) {
    ScratchDir dir;
    const Bytes image = packaged(dir, 300000);  // more than a block, more than a pipe holds
    const Bytes payload(image.begin() + 72, image.end() - 5);
    struct Case {
        const char* what;
        Bytes input;
        std::string err;
    };
    Bytes short_image(image.begin(), image.end() - 1);
    Bytes damaged_crc = image;
    damaged_crc.back() ^= 0x01;
    const Case cases[] = {
        {"the last payload byte", with_byte(image, image.size() - 6, 0x00), "CRC-32: "},
        {"the CRC", damaged_crc, "CRC-32: "},
        // Its CRC may even seem right: one image in 256 cut by a byte does
        // (a CRC whose register starts at 0); its length never does.
        {"a short image", short_image, "File length: "},
    };
    for (const Case& c : cases) {
        const PipedRun run = extract_through_pipes(dir, c.input);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.sent.size(), 0u) << c.what;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
    }
    const PipedRun sound = extract_through_pipes(dir, image);
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_EQ(sound.sent, payload);
    EXPECT_EQ(sound.err, "");
}

// The held payload goes out in the kernel (sendfile) where the output
// takes it so, and through writes where it does not; a send that fails is
// the output's failure.
class SendfileIo : public Io {
public:
    explicit SendfileIo(int errnum) : errnum_(errnum) {}
    ssize_t sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count) override {
        ++calls;
        if (errnum_ != 0) {
            errno = errnum_;
            return -1;
        }
        return Io::sendfile(out_fd, in_fd, offset, count);
    }
    int calls = 0;

private:
    int errnum_;
};

TEST(UnverifiedBytes, AHeldPayloadGoesOutWholeHoweverItIsSent) {
    ScratchDir dir;
    const Bytes image = packaged(dir, 300000);
    const Bytes payload(image.begin() + 72, image.end() - 5);
    for (const int errnum : {0, EINVAL, ENOSYS}) {
        SendfileIo io(errnum);
        const PipedRun run = extract_through_pipes(dir, image, "-", io);
        EXPECT_EQ(run.status, 0) << errnum << ": " << run.err;
        EXPECT_EQ(run.sent, payload) << errnum;
    }
    SendfileIo failing(EIO);
    const PipedRun run = extract_through_pipes(dir, image, "-", failing);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.sent, Bytes{});
    EXPECT_EQ(run.err, "*** Couldn't write output file '-': Input/output error\n");
}

// The payload is held in TMPDIR: a directory that cannot take it fails the
// run with a message that names it, and sends nothing.
TEST(UnverifiedBytes, AHoldingPlaceWithoutRoomIsNamed) {
    ScratchDir dir;
    const Bytes image = packaged(dir, 1000);
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(::setenv("TMPDIR", tmp.c_str(), 1), 0);
    FaultyIo full;
    full.writes_before_error = 0;
    full.write_errno = ENOSPC;
    const PipedRun no_room = extract_through_pipes(dir, image, "-", full);
    ASSERT_EQ(::setenv("TMPDIR", (dir / "missing").c_str(), 1), 0);
    const PipedRun no_directory = extract_through_pipes(dir, image);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(no_room.status, 1);
    EXPECT_EQ(no_room.sent, Bytes{});
    EXPECT_EQ(no_room.err, "*** Couldn't hold the bitstream in a temporary file in '" + tmp +
                               "' until the image is checked: No space left on device\n");
    EXPECT_EQ(no_directory.status, 1);
    EXPECT_EQ(no_directory.sent, Bytes{});
    EXPECT_EQ(no_directory.err, "*** Couldn't make a temporary file in '" + (dir / "missing") +
                                    "' to hold the bitstream until the image is checked: No such file or directory\n");
    EXPECT_EQ(list_dir(tmp), std::vector<std::string>{});
}

// Another writer adds a line to the file standard output writes to: after
// the run's first write, through a descriptor of its own or through the
// run's very descriptor (a process that shares it, such as a shell's other
// command after >>); before the run's first write (at its first read); or
// when the read of the bitstream fails, after its last. That read fails
// after `reads_before_end` bytes.
class OtherWriterIo : public FaultyIo {
public:
    enum class When { after_first_write, sharing_the_offset, before_first_write, after_last_write };
    OtherWriterIo(std::string path, When when) : path_(std::move(path)), when_(when) { read_errno = EIO; }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const ssize_t n = FaultyIo::write(fd, buffer, size);
        if (++writes_ == 1 && when_ == When::after_first_write) {
            append_line(-1);
        }
        if (writes_ == 1 && when_ == When::sharing_the_offset) {
            append_line(fd);
        }
        return n;
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        if (++reads_ == 1 && when_ == When::before_first_write) {
            append_line(-1);
        }
        const ssize_t n = FaultyIo::read(fd, buffer, size);
        if (n < 0 && when_ == When::after_last_write) {
            append_line(-1);
        }
        return n;
    }

private:
    void append_line(int shared) const {
        const int fd = shared >= 0 ? shared : ::open(path_.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t ignored = ::write(fd, "other\n", 6);
        }
        if (shared < 0 && fd >= 0) {
            ::close(fd);
        }
    }

    std::string path_;
    When when_;
    int writes_ = 0;
    int reads_ = 0;
};

// Runs packaging to standard output, opened on `path` with `flags` (and
// moved to `offset`, if not negative), through `io`, in a child process;
// the run's standard error is left in `err_path`. Returns the child's
// wait status.
int package_to_standard_output(const ScratchDir& dir, int flags, off_t offset, Io& io) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((dir / "so").c_str(), flags);
        if (fd < 0 || (offset >= 0 && ::lseek(fd, offset, SEEK_SET) != offset) || ::dup2(fd, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        const RunResult result = run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir / "in.rbf", "-"}, io);
        write_file(dir / "err", result.err);
        ::_exit(result.status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string text_of(const std::string& path) {
    const Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// A failed run never cuts away another writer's bytes: when another
// process appended to the file between the run's writes, or after them,
// the file stays as it is, and the failure says from where it holds the
// run's unverified bytes.
TEST(UnverifiedBytes, AnotherWritersBytesAreNeverCut) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(600000, 0x42));
    using When = OtherWriterIo::When;
    for (const When when : {When::after_first_write, When::sharing_the_offset, When::after_last_write}) {
        const std::string what = when == When::after_last_write     ? "after the run's last write"
                                 : when == When::sharing_the_offset ? "through the run's own descriptor"
                                                                    : "between the run's writes";
        write_file(dir / "so", "kept");
        OtherWriterIo io(dir / "so", when);
        io.reads_before_end = 550000;
        const int status = package_to_standard_output(dir, O_WRONLY | O_APPEND, -1, io);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what;
        const std::string left = text_of(dir / "so");
        EXPECT_EQ(left.substr(0, 4), "kept") << what;
        EXPECT_NE(left.find("other\n"), std::string::npos) << what << ": the other writer's line was cut";
        EXPECT_GT(left.size(), 4u + 262144u) << what;
        EXPECT_EQ(text_of(dir / "err"),
                  "*** Couldn't read RBF file '" + (dir / "in.rbf") +
                      "': Input/output error\n*** Output file '-' holds this run's unverified bytes after offset 4: "
                      "another writer wrote to it too, so they were not cut off\n")
            << what;
    }
}

// Sends the process a signal after its first write.
class KillAfterFirstWrite : public Io {
public:
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const ssize_t n = Io::write(fd, buffer, size);
        ::kill(::getpid(), SIGTERM);
        return n;
    }
};

// Standard output opened with 1<> and moved past the file's end: a run that
// fails, or is killed, leaves the file as long as it was, with no gap of
// zero bytes where it began writing; and as long as another writer made it
// before the run's first write.
TEST(UnverifiedBytes, AFileWrittenPastItsEndIsCutToItsOwnSize) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(600000, 0x42));
    FaultyIo failing;
    failing.reads_before_end = 400000;
    failing.read_errno = EIO;
    KillAfterFirstWrite killing;
    for (Io* io : {static_cast<Io*>(&failing), static_cast<Io*>(&killing)}) {
        const std::string what = io == &failing ? "failed" : "killed";
        write_file(dir / "so", "PRECIOUS");
        const int status = package_to_standard_output(dir, O_RDWR, 1000, *io);
        EXPECT_TRUE(io == &failing ? WIFEXITED(status) && WEXITSTATUS(status) == 1
                                   : WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << what;
        EXPECT_EQ(text_of(dir / "so"), "PRECIOUS") << what;
    }
}

TEST(UnverifiedBytes, AFileWrittenPastItsEndKeepsWhatAnotherWriterAddedFirst) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(600000, 0x42));
    write_file(dir / "so", "PRECIOUS");
    OtherWriterIo io(dir / "so", OtherWriterIo::When::before_first_write);
    io.reads_before_end = 400000;
    const int status = package_to_standard_output(dir, O_RDWR, 1000, io);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(text_of(dir / "so"), "PRECIOUSother\n");
}

}  // namespace
}  // namespace divezedoroze::test

// A run that is interrupted, killed or held to a file size limit leaves
// the output path as it was, and no temporary file where it can help it.
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace divezedoroze::test {
namespace {

const std::string previous = "the image that was there before";

// Sends the process a signal once part of the image is written, as a user
// pressing ^C or a service manager stopping the job would.
class SignalAfterFirstWrite : public Io {
public:
    explicit SignalAfterFirstWrite(int sig) : sig_(sig) {}
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const ssize_t n = Io::write(fd, buffer, size);
        ::kill(::getpid(), sig_);
        return n;
    }

private:
    int sig_;
};

TEST(Interruption, SignalRemovesTheTemporaryFileAndKillsWithTheSameSignal) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ScratchDir dir;
        write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
        write_file(dir / "out.dat", previous);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SignalAfterFirstWrite io(sig);
            run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "out.dat"}, io);
            ::_exit(0);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, sig);
        EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous)) << "signal " << sig;
        EXPECT_EQ(list_dir(dir.path()).size(), 2u) << "signal " << sig << " left a temporary file";
    }
}

TEST(Interruption, IgnoredSignalStaysIgnored) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN);  // as under nohup
        SignalAfterFirstWrite io(SIGHUP);
        const RunResult result =
            run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "out.dat"}, io);
        ::_exit(result.status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir / "out.dat").size(), (1u << 20) + 77);
}

TEST(Interruption, KilledWhileWritingLeavesTheOutputAsItWas) {
    ScratchDir dir;
    // A large sparse bitstream: cheap to make, slow enough to write.
    const std::string input = dir / "big.rbf";
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
    ::close(fd);
    write_file(dir / "out.dat", previous);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(tool.c_str(), tool.c_str(), "--version=1.0.0", input.c_str(), (dir / "out.dat").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Kill it as soon as the image is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (list_dir(dir.path()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before it was killed";
    EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous));
}

TEST(Interruption, FileSizeLimitFailsWithoutDamage) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(100000, 0x42));
    write_file(dir / "out.dat", previous);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const struct rlimit limit = {50000, 50000};
        const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT, 0600);
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT, 0600);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        ::execl(tool.c_str(), tool.c_str(), "--version=1.0.0", (dir / "in.rbf").c_str(), (dir / "out.dat").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes err = read_file(dir / "stderr");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "*** Couldn't write output file '" + (dir / "out.dat") + "': File too large\n");
    EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous));
    EXPECT_EQ(list_dir(dir.path()).size(), 4u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace divezedoroze::test

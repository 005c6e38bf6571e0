// A run that is interrupted, killed or held to a file size limit leaves
// the output path as it was, and no temporary file where it can help it.
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <csignal>
#include <thread>

namespace divezedoroze::test {
namespace {

// Sends the process a signal once part of the image is written, as a user
// pressing ^C or a service manager stopping the job would. With
// `named_only`, the system seems to have no unnamed files, as on some
// filesystems, and a named temporary file is used instead.
class SignalAfterFirstWrite : public NamedOnlyIo {
public:
    SignalAfterFirstWrite(int sig, bool named) : sig_(sig) { named_only = named; }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const ssize_t n = Io::write(fd, buffer, size);
        ::kill(::getpid(), sig_);
        return n;
    }

private:
    int sig_;
};

// Every signal whose default action ends the process leaves the directory
// as it was, whether the image was being written to an unnamed file or to
// a named one.
TEST(Interruption, SignalLeavesNoFileAndKillsWithTheSameSignal) {
    for (const bool named_only : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 1}) {
            ScratchDir dir;
            write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
            write_file(dir / "out.dat", previous);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // No core files from the signals that would write one.
                const struct rlimit no_core = {0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                SignalAfterFirstWrite io(sig, named_only);
                run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "out.dat"}, io);
                ::_exit(0);  // not reached: the signal ends the process
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const std::string what = "signal " + std::to_string(sig) + (named_only ? ", named" : ", unnamed");
            EXPECT_TRUE(WIFSIGNALED(status)) << what;
            EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, sig) << what;
            EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous)) << what;
            EXPECT_EQ(list_dir(dir.path()).size(), 2u) << what << " left a temporary file";
        }
    }
}

// A signal that ends a run writing to standard output's regular file cuts
// the file back to where the run began, as a failure does: nothing of a
// partial image or bitstream stays, and what the file held before stays.
TEST(Interruption, SignalCutsStandardOutputsFileBack) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
    ASSERT_EQ(run_tool({"-q", "--version=1.0.0", "in.rbf", "in.dat"}, dir.path()).status, 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{"packaging", {"divezedoroze", "-q", "--version=1.0.0", dir / "in.rbf", "-"}},
                          Case{"extracting", {"divezedoroze", "-q", "--extract", dir / "in.dat", "-"}}}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            for (const bool appending : {false, true}) {
                write_file(dir / "out", "kept");
                const pid_t pid = ::fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    const int fd = ::open((dir / "out").c_str(), appending ? O_WRONLY | O_APPEND : O_WRONLY | O_TRUNC);
                    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                        ::_exit(127);
                    }
                    SignalAfterFirstWrite io(sig, false);
                    run_in_process(c.args, io);
                    ::_exit(0);  // not reached: the signal ends the process
                }
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                const std::string what =
                    std::string(c.what) + ", signal " + std::to_string(sig) + (appending ? ", >>" : ", >");
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what;
                EXPECT_EQ(read_file(dir / "out"), appending ? bytes_of("kept") : Bytes{}) << what;
            }
        }
    }
}

// A named temporary file is removed by its directory and its name, so the
// output's path may be as long as a path can be.
TEST(Interruption, SignalRemovesTheNamedFileOfAnyPathLength) {
    ScratchDir dir;
    write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
    std::string deep = dir.path();
    while (deep.size() < PATH_MAX - 240) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    // The output's path fits; the temporary file's would not.
    const std::string output = deep + "/" + std::string(std::min<std::size_t>(240, PATH_MAX - 3 - deep.size()), 'o');
    ASSERT_LT(output.size(), std::size_t{PATH_MAX});
    ASSERT_GT(output.size() + 10, std::size_t{PATH_MAX});
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SignalAfterFirstWrite io(SIGTERM, true);
        run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", output}, io);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(list_dir(deep).empty()) << "the temporary file was left behind";
}

volatile sig_atomic_t caller_handler_ran = 0;

extern "C" void note_signal(int) {
    caller_handler_ran = 1;
}

// A signal the caller ignores (as under nohup) or handles stays so: the
// tool installs its own handlers when it names a temporary file, which a
// named-only system makes it do before the signal comes. The run
// completes, and the caller's disposition is still in place after it.
TEST(Interruption, IgnoredOrHandledSignalIsLeftAlone) {
    struct Case {
        const char* what;
        void (*disposition)(int);
    };
    for (const Case& c : {Case{"ignored", SIG_IGN}, Case{"handled", note_signal}}) {
        ScratchDir dir;
        write_file(dir / "in.rbf", Bytes(1 << 20, 0x42));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct sigaction action {};
            action.sa_handler = c.disposition;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGHUP, &action, nullptr);
            SignalAfterFirstWrite io(SIGHUP, true);
            const RunResult result =
                run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "out.dat"}, io);
            struct sigaction after {};
            ::sigaction(SIGHUP, nullptr, &after);
            const bool kept = after.sa_handler == c.disposition;
            const bool seen = c.disposition == SIG_IGN || caller_handler_ran != 0;
            // Bit 0: the run failed; bit 1: the disposition changed; bit 2:
            // the caller's handler never ran.
            ::_exit((result.status != 0 ? 1 : 0) | (kept ? 0 : 2) | (seen ? 0 : 4));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        EXPECT_EQ(read_file(dir / "out.dat").size(), (1u << 20) + 77) << c.what;
        EXPECT_EQ(list_dir(dir.path()).size(), 2u) << c.what << " left a temporary file";
    }
}

// Raises SIGTERM just after the call that gives the image a temporary name
// succeeds: the named file's creation (O_CREAT | O_EXCL, where O_TMPFILE
// is refused) or the unnamed file's link.
class SignalOnNaming : public NamedOnlyIo {
public:
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        const int fd = NamedOnlyIo::openat(dirfd, path, flags, mode);
        if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
            (void)::raise(SIGTERM);
        }
        return fd;
    }
    int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) override {
        const int result = Io::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
        if (result == 0) {
            (void)::raise(SIGTERM);
        }
        return result;
    }
};

// A signal that comes the moment a temporary name exists waits until the
// name is armed for removal, then removes it: the process dies of it and
// leaves only the files that were there.
TEST(Interruption, SignalJustAfterATemporaryNameIsTakenLeavesNothing) {
    for (const bool named_only : {true, false}) {
        ScratchDir dir;
        write_file(dir / "in.rbf", "abc");
        write_file(dir / "out.dat", previous);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SignalOnNaming io;
            io.named_only = named_only;
            run_in_process({"divezedoroze", "--version=1.0.0", dir / "in.rbf", dir / "out.dat"}, io);
            ::_exit(0);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string what = named_only ? "named file created" : "unnamed file linked";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << what;
        EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous)) << what;
        std::vector<std::string> names = list_dir(dir.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.rbf", "out.dat"})) << what;
    }
}

// The bytes a process has written so far, from /proc.
long long bytes_written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            return value;
        }
    }
    return -1;
}

TEST(Interruption, KilledWhileWritingLeavesTheDirectoryAsItWas) {
    ScratchDir dir;
    // A large sparse bitstream: cheap to make, slow enough to write.
    const std::string input = dir / "big.rbf";
    make_sparse_file(input, 3LL << 30);
    write_file(dir / "out.dat", previous);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT, 0600);
        ::dup2(out, 1);
        ::execl(tool.c_str(), tool.c_str(), "--version=1.0.0", input.c_str(), (dir / "out.dat").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Kill it once it has written a good part of the image.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bytes_written_by(pid) < (16LL << 20) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before it was killed";
    EXPECT_EQ(read_file(dir / "out.dat"), bytes_of(previous));
    std::vector<std::string> names = list_dir(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.rbf", "out.dat", "stdout"})) << "a killed run left a file";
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

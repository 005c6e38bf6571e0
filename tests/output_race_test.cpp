// Another user who swaps names in a shared sticky directory while the tool
// runs can never make it write through their link: every part of the
// output's path is judged on what was opened, never on a name looked up
// before, for packaging and for extraction.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace divezedoroze::test;

namespace {

// As nobody, makes `name` a directory (unless something is there already)
// and `link_name` a link to `target` in the sticky directory, then swaps
// the two names as fast as it can until it is killed.
class NameSwapper {
public:
    NameSwapper(const std::string& name, const std::string& link_name, const std::string& target) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || (!exists(name) && ::mkdir(name.c_str(), 0777) != 0) ||
                ::symlink(target.c_str(), link_name.c_str()) != 0 || ::write(ready[1], "r", 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link_name.c_str(), RENAME_EXCHANGE);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;
    ~NameSwapper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

std::string text_of(const std::string& path) {
    const Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

struct RaceCase {
    const char* what;
    std::string swapped;  // the name that is a directory (or a device) and a link by turns
    std::string output;
    std::string victim;  // what the link leads the output to
    bool extract;
    bool device = false;  // a null device rather than a directory takes turns with the link
};

// Runs the tool many times on each case while nobody swaps the names; the
// victim must never change.
class OutputRace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) {
            GTEST_SKIP() << "needs root to act as another user in a shared directory";
        }
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        write_file(dir_ / "in.rbf", "abc");
        write_file(dir_ / "abc.dat", abc_image);
        ASSERT_EQ(::mkdir((dir_ / "victims").c_str(), 0755), 0);
    }

    void fresh_sticky_directory(const RaceCase& c) {
        ASSERT_EQ(std::system(("rm -rf '" + (dir_ / "st") + "'").c_str()), 0);
        ASSERT_EQ(::mkdir((dir_ / "st").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((dir_ / "st").c_str(), 01777), 0);
        write_file(dir_ / c.victim, "precious");
    }

    void race(const RaceCase& c) {
        // The link leads to the victim itself, or to its directory.
        const bool last_part = c.swapped == c.output;
        const NameSwapper swapper(dir_ / c.swapped, dir_ / "st/other", last_part ? dir_ / c.victim : dir_ / "victims");
        ASSERT_TRUE(swapper.started()) << c.what;
        constexpr int runs = 1000;
        int written = 0;
        for (int run = 0; run < runs; ++run) {
            const RunResult result =
                c.extract ? run_in_process({"divezedoroze", "-q", "--extract", dir_ / "abc.dat", dir_ / c.output})
                          : run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir_ / "in.rbf", dir_ / c.output});
            written += result.status == 0 ? 1 : 0;
            // A link met where a file was judged says so: "Permission
            // denied" on the walk, "replaced" on the open, never ELOOP.
            EXPECT_EQ(result.err.find("Too many levels"), std::string::npos) << c.what << ": " << result.err;
            if (text_of(dir_ / c.victim) != "precious") {
                ADD_FAILURE() << c.what << ": the victim was written through the link on run " << run;
                return;
            }
        }
        // Through the directory or to the device, when it was there, the
        // output was written.
        if (!last_part || c.device) {
            EXPECT_GT(written, 0) << c.what;
        }
    }

    ScratchDir dir_;
};

TEST_F(OutputRace, ASwappedLinkIsNeverWrittenThrough) {
    for (const RaceCase& c : {
             RaceCase{"packaging, the last part", "st/race", "st/race", "victims/victim", false},
             RaceCase{"packaging, a directory part", "st/rd", "st/rd/out.dat", "victims/out.dat", false},
             RaceCase{"extraction, the last part", "st/race", "st/race", "victims/victim", true},
             RaceCase{"extraction, a directory part", "st/rd", "st/rd/out.dat", "victims/out.dat", true},
         }) {
        fresh_sticky_directory(c);
        race(c);
    }
}

// A device is written where it is, opened by its name: never through a
// link that took that name in the meantime.
TEST_F(OutputRace, ADeviceSwappedForALinkIsNeverWrittenThrough) {
    const RaceCase c{"packaging, a device as the last part", "st/race", "st/race", "victims/victim", false, true};
    fresh_sticky_directory(c);
    if (!make_device(dir_ / c.swapped, null_device)) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    ASSERT_EQ(::chown((dir_ / c.swapped).c_str(), nobody, nobody), 0);
    race(c);
}

// Exchanges two names the moment the walk of the output's path comes to
// open the first of them, as another user racing the walk would.
class SwapsDuringTheWalk : public divezedoroze::Io {
public:
    SwapsDuringTheWalk(std::string name, std::string other, std::string at)
        : name_(std::move(name)), other_(std::move(other)), at_(std::move(at)) {}
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        if (!swapped_ && at_ == path) {
            swapped_ = true;
            if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE) != 0) {
                ADD_FAILURE() << "cannot exchange " << name_ << " and " << other_;
            }
        }
        return Io::openat(dirfd, path, flags, mode);
    }

private:
    std::string name_;
    std::string other_;
    std::string at_;
    bool swapped_ = false;
};

// The same race, won every time: a directory part that becomes another
// user's link just as the walk opens it is judged as the link it now is.
TEST_F(OutputRace, ADirectoryPartSwappedAsItIsOpenedIsJudgedAsALink) {
    const RaceCase c{"packaging, a directory part", "st/rd", "st/rd/out.dat", "victims/out.dat", false};
    fresh_sticky_directory(c);
    ASSERT_EQ(::mkdir((dir_ / "st/rd").c_str(), 0777), 0);
    ASSERT_EQ(::chown((dir_ / "st/rd").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::symlink((dir_ / "victims").c_str(), (dir_ / "st/other").c_str()), 0);
    ASSERT_EQ(::lchown((dir_ / "st/other").c_str(), nobody, nobody), 0);
    for (const bool extract : {false, true}) {
        SwapsDuringTheWalk io(dir_ / "st/rd", dir_ / "st/other", "rd");
        const RunResult result =
            extract ? run_in_process({"divezedoroze", "-q", "--extract", dir_ / "abc.dat", dir_ / c.output}, io)
                    : run_in_process({"divezedoroze", "-q", "--version=1.2.3", dir_ / "in.rbf", dir_ / c.output}, io);
        EXPECT_EQ(result.status, 1) << extract;
        EXPECT_EQ(result.err, "*** Couldn't open output file '" + (dir_ / c.output) + "': Permission denied\n");
        EXPECT_EQ(text_of(dir_ / c.victim), "precious") << extract;
        // Back as it was, for the next run.
        ASSERT_EQ(
            ::renameat2(AT_FDCWD, (dir_ / "st/rd").c_str(), AT_FDCWD, (dir_ / "st/other").c_str(), RENAME_EXCHANGE), 0);
    }
}

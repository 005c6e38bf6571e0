// Helpers shared by the tests: a scratch directory, whole-file reads and
// writes, and ways to run the tool in process or as users run it.
#pragma once

#include "io.h"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#ifndef DIVEZEDOROZE_EXE
#error "DIVEZEDOROZE_EXE must name the built executable"
#endif

// Defined when the tool and the tests run under AddressSanitizer, whose
// runtime needs more address space than a tight limit allows, and /proc.
#if defined(__SANITIZE_ADDRESS__)
#define DIVEZEDOROZE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIVEZEDOROZE_UNDER_ASAN 1
#endif
#endif

namespace divezedoroze::test {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& text);
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& content);
void write_file(const std::string& path, const std::string& content);
void set_mtime(const std::string& path, std::int64_t seconds);
// A file of `size` bytes that takes no disk: all a hole.
void make_sparse_file(const std::string& path, std::int64_t size);
bool exists(const std::string& path);
mode_t file_mode(const std::string& path);
// The names in a directory, other than "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

// A fresh directory, removed with all it holds when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in process with this argument vector (program name first).
RunResult run_in_process(const std::vector<std::string>& args, Io& io = system_io());

// Runs the built executable with these arguments (the program name is
// added), in `dir`, with standard input from `stdin_path` if not empty.
// `in_child`, if given, runs in the child just before the executable is
// started, once its streams are set up (to take another user's identity,
// say); false from it ends the child with status 127.
RunResult run_tool(const std::vector<std::string>& args, const std::string& dir = ".",
                   const std::string& stdin_path = "", const std::function<bool()>& in_child = {});

// Makes the memory device of this minor number (3 null, 7 full) at `path`,
// in the test's own directory so that no regression can replace a system
// node; false where device nodes cannot be made (not root, a nodev mount).
bool make_device(const std::string& path, unsigned minor);
inline constexpr unsigned null_device = 3;
inline constexpr unsigned full_device = 7;

// Whether the tests run as root, which some need (to act as another user,
// to give a file away); those skip themselves elsewhere, saying why.
bool is_root();

// The user and group ID of nobody.
inline constexpr unsigned nobody = 65534;

// As root: runs the built tool as nobody, in `dir` (which nobody must be
// able to enter), from a copy of it that nobody can reach.
RunResult run_as_nobody(const std::vector<std::string>& args, const std::string& dir);

// The usage text and the banner, written out.
inline const std::string usage =
    "\n"
    "Usage:\n"
    "\n"
    "  ekuxtpackage [options] { <RBF file> | <DAT file> }  [<DAT file>]\n"
    "    --report              Report on version details in (DAT) file\n"
    "    --component=component Set component number (0x prefix for hexadecimal)\n"
    "    --version=version     Set version number (0x prefix for hexadecimal) - required\n"
    "                            Decimal form: major.minor.revision or major.minor.revision.build\n"
    "    --normal_power        The silicon is normal power\n"
    "    --high_power          The silicon is high power\n"
    "    --production          The FPGA is a production part\n"
    "    --engineering         The FPGA is an Engineering sample\n"
    "    --silicon=type        The FPGA's type (A3, A4, A5, A7, D3, D4, D5 or D7)\n";

inline const std::string banner =
    "Nimbrecast UXT packaging utility [v3.3.0]\n"
    "Copyright (C) Nimbrecast. All rights reserved.\n";

// The image of the three bytes "abc" modified at 0x5F000000, packaged with
// --version=1.2.3 and every other option at its default.
inline const Bytes abc_image = {
    0xA5, 0xF1, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4F, 0x53, 0x01, 0x20, 0x23, 0x10, 0x00, 0x20,
    0x00, 0x00, 0x00, 0x5F, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7B, 0x01, 0x61, 0x62, 0x63, 0xFF, 0xA4, 0x82, 0x4A, 0x24,
};

// What an output held before a run that must leave it as it was.
inline const std::string previous = "the image that was there before";

// A CRC computed bit by bit from its definition, with no table: reflected,
// the register starting at `crc`, no final inversion. With the default
// polynomial it is the image's CRC, independent of the code under test.
std::uint32_t reference_crc(std::uint32_t crc, const unsigned char* data, std::size_t size,
                            std::uint32_t polynomial = 0xEDB88320u);
// The image's CRC of a whole byte string.
std::uint32_t reference_crc(const Bytes& bytes);

// The little-endian 32-bit value at `at`.
std::uint32_t le32_at(const Bytes& bytes, std::size_t at);

// An Io through which the system may seem to have no unnamed files, as on
// some filesystems: with `named_only` set, opening one (O_TMPFILE) fails
// with EOPNOTSUPP, and an output is made under a named temporary file.
class NamedOnlyIo : public Io {
public:
    bool named_only = false;
    int openat(int dirfd, const char* path, int flags, mode_t mode) override;
};

// Fails chosen system calls, as a full disk or a failing drive would.
class FaultyIo : public Io {
public:
    long reads_before_end = -1;  // after this many bytes the input ends early
    int read_errno = 0;          // ... or fails with this error instead
    long writes_before_error = -1;
    int write_errno = ENOSPC;
    bool fail_close = false;

    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    int close(int fd) override;

private:
    long read_so_far_ = 0;
    long written_ = 0;
};

// Runs a shell command line and captures its streams and status.
RunResult run_shell(const std::string& command);

// The built executable.
inline const std::string tool = DIVEZEDOROZE_EXE;

}  // namespace divezedoroze::test

// An input file owned for the length of a run: opened once, measured,
// read in blocks, closed by its owner on every path.
#pragma once

#include "failure.h"
#include "fd.h"
#include "io.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace divezedoroze {

// The name under which an image is read from standard input, where it
// stands.
inline constexpr std::string_view standard_input_name = "-";

class InputFile {
public:
    enum class Kind {
        regular,  // a bitstream to package: its size must be known up front
        stream,   // an image to read in order: a pipe will do
    };

    // Opens `path` for reading; throws a Failure naming it on any fault.
    // `label` names the file in messages ("RBF" or "DAT"). A FIFO never
    // blocks the open of a regular-only input. A stream named "-" is
    // standard input, read from where it stands.
    InputFile(Io& io, std::string path, Kind kind, const char* label = "RBF");

    const std::string& path() const { return path_; }
    // The status taken when the file was opened.
    const struct stat& status() const { return status_; }

    // Reads up to `buffer.size()` bytes; 0 only at end of file. Throws a
    // Failure on a read error.
    std::size_t read_block(std::span<unsigned char> buffer);

    // Reads the whole file into `buffer`; returns how many bytes it held,
    // or nothing when it holds more than the buffer takes. For the small
    // files of a run (keys, signatures, a passphrase).
    std::optional<std::size_t> read_whole(std::span<unsigned char> buffer);

    // Whether the file begins with these bytes, read without moving the
    // file position. A regular file only.
    bool begins_with(std::span<const unsigned char> bytes) const;

    // Whether a regular file has no bytes at all: its size says 0 and it
    // has no first byte (a pseudo-file whose size says 0 may have some).
    bool is_empty() const;

    // After the measured size has been read: throws a Failure unless the
    // file ends there and its size and times are still those it was
    // measured with.
    void expect_unchanged();

    // Goes back to where reading began (the first byte, or where standard
    // input stood); false for a pipe, which cannot.
    bool rewind();

    // Asks for a larger buffer on a pipe read to its end, so that it is
    // read in fewer, larger pieces; nothing for any other file, and nothing
    // lost where the system says no.
    void widen_pipe();

    // The failure for a read error `errnum`, or for an input that ended
    // early when `errnum` is 0.
    Failure read_failure(int errnum) const;

private:
    [[noreturn]] void fail_open(int errnum) const;
    // Reads the file's first bytes into `buffer`, without moving the file
    // position; returns how many there were.
    std::size_t read_start(std::span<unsigned char> buffer) const;

    Io& io_;
    std::string path_;
    const char* label_;
    Fd fd_;
    struct stat status_ {};
    off_t start_ = 0;  // where reading began
};

}  // namespace divezedoroze

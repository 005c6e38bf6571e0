// Where an output goes, and how it is written there: through a standard
// descriptor, in place, or as a new file that replaces the old one whole.
// The policy is decided here, before a byte is written; OutputFile carries
// it out.
#pragma once

#include "fd.h"
#include "io.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace divezedoroze {

struct OutputTarget {
    enum class Kind {
        // The file of standard output (or standard error), written through
        // that descriptor where it stands: what the caller redirected it to
        // (a pipe, a socket, a file opened for appending) gets the bytes,
        // and nothing is truncated or replaced behind its back.
        descriptor,
        // An existing file that is not a regular one (a FIFO, a device), or
        // one that cannot be named for a rename: written where it is.
        in_place,
        // A regular file, new or replacing one: written under no name, or a
        // temporary one, in `dir`, and renamed to `base` at commit.
        replacement,
    };
    Kind kind = Kind::in_place;
    Fd fd;                                // descriptor and in_place: open for writing
    Fd dir;                               // replacement: the directory the file is put in (O_PATH)
    std::string base;                     // replacement: its name there
    std::optional<struct stat> replaced;  // replacement: the file it takes the place of, if any
};

// The output's name for standard output: the output is then written as it
// is for /dev/stdout.
inline constexpr std::string_view standard_output_name = "-";

// Decides where the output `path` goes and opens what that takes; throws a
// Failure naming the path when it cannot be written there.
OutputTarget choose_output_target(Io& io, const std::string& path);

// The standard descriptor (STDOUT_FILENO or STDERR_FILENO) whose file
// `path` names, by one of the names a process gives it ("/dev/stdout",
// "/dev/fd/1", "/proc/self/fd/1", and "-" for standard output) or as the
// same file; -1 for none. The
// banner and the output are both placed by it.
int standard_descriptor_named(const std::string& path);

// Whether the output path `path` names the file whose status is `file`
// (the same device and inode, through any spelling, symlink or hard link;
// "-" names standard output's file).
bool names_file(const std::string& path, const struct stat& file);

// The failure of an output that cannot be opened.
[[noreturn]] void fail_output_open(const std::string& path, int errnum);

}  // namespace divezedoroze

// An output file that is never seen half-written: a regular file is
// written to a temporary file beside it and renamed over it by commit();
// a file never committed is removed by the destructor, and the output path
// keeps what it held. An existing output that is not a regular file
// (/dev/null, a FIFO, a device) is written in place.
#pragma once

#include "failure.h"
#include "io.h"

#include <libutils/image.h>
#include <sys/stat.h>

#include <optional>

#include <span>
#include <string>

namespace divezedoroze {

class OutputFile {
public:
    // Prepares to write `path` (as the user gave it, for messages); throws a
    // Failure when the file cannot be created.
    OutputFile(Io& io, std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all of `bytes`; throws a Failure on any fault.
    void write(std::span<const unsigned char> bytes);

    // Closes the file and puts it in place; throws a Failure on any fault.
    void commit();

    // Gives the file this modification time (and access time) at commit.
    void set_modification_time(u32 seconds) { modification_time_ = seconds; }

    // Whether the output is written where it is, without a temporary file:
    // what is written cannot be taken back.
    bool writes_in_place() const { return temporary_.empty(); }

private:
    [[noreturn]] void fail_open(int errnum) const;
    [[noreturn]] void fail_write(int errnum) const;
    void open_in_place();
    void open_temporary(const std::string& destination, const struct stat* existing);

    Io& io_;
    std::string path_;         // as given
    std::string destination_;  // where the temporary file is renamed to
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::optional<u32> modification_time_;
};

// Whether `path` names the file whose status is `file` (the same device
// and inode, through any spelling, symlink or hard link).
bool names_file(const std::string& path, const struct stat& file);

}  // namespace divezedoroze

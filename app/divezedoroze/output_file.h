// An output file that is never seen half-written. A regular file is
// written to an unnamed file in the output's directory (a named temporary
// file where the system has no unnamed ones), synced, and only then given
// the output's name by commit(); a file never committed leaves nothing
// behind, and the output path keeps what it held. An existing output that
// is not a regular file (/dev/null, a FIFO, a device) is written in place,
// and so is the file of standard output, through its descriptor.
#pragma once

#include "failure.h"
#include "fd.h"
#include "io.h"

#include <libutils/image.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace divezedoroze {

class OutputFile {
public:
    // Prepares to write `path` (as the user gave it, for messages); throws a
    // Failure when the file cannot be created or may not be written.
    OutputFile(Io& io, std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all of `bytes`; throws a Failure on any fault.
    void write(std::span<const unsigned char> bytes);

    // Gives the file its owner, mode and times, syncs it, and puts it in
    // place durably; throws a Failure on any fault.
    void commit();

    // Gives a regular file this modification time (and access time) at
    // commit; FIFOs and devices keep their own.
    void set_modification_time(u32 seconds) { modification_time_ = seconds; }

    // Whether the output is written where it is, without a temporary file:
    // what is written cannot be taken back.
    bool writes_in_place() const { return method_ == Method::in_place; }

private:
    enum class Method {
        in_place,  // an existing FIFO, device or unnameable file
        unnamed,   // O_TMPFILE in the output's directory, linked at commit
        named,     // a hidden temporary file beside the output
    };

    [[noreturn]] void fail_open(int errnum) const;
    [[noreturn]] void fail_write(int errnum) const;
    bool open_standard_descriptor();
    void open_in_place();
    void open_replacement(const std::string& destination);
    bool open_unnamed();
    void open_named();
    bool take_temporary_name(const std::function<bool(const char*)>& create);
    void apply_attributes();
    void sync_file();
    void link_unnamed();
    void remove_temporary();

    Io& io_;
    std::string path_;  // as given
    Method method_ = Method::in_place;
    Fd fd_;
    Fd dir_;                 // the directory the output is put in
    std::string base_;       // the output's name in it
    std::string temporary_;  // a temporary name in it, while one exists
    bool committed_ = false;
    bool through_descriptor_ = false;      // a standard descriptor's file, written through it
    std::optional<struct stat> replaced_;  // the file the output replaces
    std::optional<u32> modification_time_;
};

// The output's name for standard output: the output is then written as it
// is for /dev/stdout.
inline constexpr std::string_view standard_output_name = "-";

// Whether the output path `path` names the file whose status is `file`
// (the same device and inode, through any spelling, symlink or hard link;
// "-" names standard output's file).
bool names_file(const std::string& path, const struct stat& file);

// Whether the output path `path` names the file open on descriptor `fd` (a
// pipe or a socket too, through /dev/stdout, "-" and the like).
bool names_descriptor(const std::string& path, int fd);

}  // namespace divezedoroze

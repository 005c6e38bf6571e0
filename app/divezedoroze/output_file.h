// An output file that is never seen half-written. A new regular file is
// written under no name in the output's directory (under a hidden
// temporary name where the system has no unnamed files), synced, and only
// then given the output's name by commit(); a file never committed leaves
// nothing behind, and the output path keeps what it held. Where the
// output goes is decided by choose_output_target.
#pragma once

#include "fd.h"
#include "io.h"
#include "output_target.h"
#include "temporary_name.h"

#include <libutils/image.h>

#include <optional>
#include <span>
#include <string>

namespace divezedoroze {

class OutputFile {
public:
    // Prepares to write `path` (as the user gave it, for messages); throws a
    // Failure when the file cannot be created or may not be written.
    OutputFile(Io& io, std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // An uncommitted temporary name goes with temporary_; a regular file
    // written where it is, and not committed, is cut back over what the run
    // wrote to it (cut_back_written).
    ~OutputFile();

    // Writes all of `bytes`; throws a Failure on any fault.
    void write(std::span<const unsigned char> bytes);

    // Gives the file its owner, mode and times, syncs it, and puts it in
    // place durably; throws a Failure on any fault.
    void commit();

    // Gives a regular file this modification time (and access time) at
    // commit; FIFOs, devices and standard descriptors keep their own.
    void set_modification_time(u32 seconds) { modification_time_ = seconds; }

    // Whether the output is written where it is, without a temporary file:
    // what is written cannot be taken back.
    bool writes_in_place() const { return target_.kind != OutputTarget::Kind::replacement; }

private:
    // What syncs the directory after the rename: the directory opened for
    // reading, or a descriptor of the file, whose filesystem is synced whole.
    struct DirectorySync {
        Fd fd;
        bool whole_filesystem = false;
    };

    [[noreturn]] void fail_write(int errnum) const;
    DirectorySync prepare_directory_sync();
    [[noreturn]] void fail_new_file(int errnum) const;
    void open_new_file();
    void apply_attributes();
    void give_name();
    void cut_stale_tail();
    bool appends() const;

    Io& io_;
    std::string path_;  // as given
    OutputTarget target_;
    Fd fd_;                    // the file written
    TemporaryName temporary_;  // a replacement's name until the rename
    std::optional<u32> modification_time_;
    // A regular file written where it is: where the run began writing, so
    // that a run that fails can take back what it wrote. Until commit, a
    // signal that ends the run cuts it back too.
    std::optional<off_t> start_;
};

}  // namespace divezedoroze

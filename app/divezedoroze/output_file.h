// An output file that is never seen half-written. A new regular file is
// written under no name in the output's directory (under a hidden
// temporary name where the system has no unnamed files), synced, and only
// then given the output's name by commit(); a file never committed leaves
// nothing behind, and the output path keeps what it held. Where the
// output goes is decided by choose_output_target.
#pragma once

#include "byte_sink.h"
#include "fd.h"
#include "io.h"
#include "output_target.h"
#include "temporary_name.h"

#include <libutils/image.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

namespace divezedoroze {

class OutputFile final : public ByteSink {
public:
    // Prepares to write `path` (as the user gave it, for messages); throws a
    // Failure when the file cannot be created or may not be written.
    OutputFile(Io& io, std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // An uncommitted temporary name goes with temporary_; a regular file
    // written where it is, and not committed, is taken back (take_back).
    ~OutputFile();

    // Writes all of `bytes`; throws a Failure on any fault.
    void write(std::span<const unsigned char> bytes) override;
    bool send_file(int fd, std::uint64_t length) override;

    // Gives the file its owner, mode and times, syncs it, and puts it in
    // place durably; throws a Failure on any fault.
    void commit();
    // The same in steps, for files that go into place together: each file
    // completed (its owner, mode and times, synced), then made ready (given
    // its hidden name where it has none, closed), then put in place (the
    // rename and its sync) once every file is ready. Naming them only once
    // all are on the medium keeps a SIGKILL from leaving a whole hidden
    // file behind while another one syncs.
    void complete();
    void make_ready();
    void put_in_place();
    // put_in_place in its two steps: renames close together, then syncs.
    void rename_into_place();
    void sync_directory();

    // Gives a regular file this modification time (and access time) at
    // commit; FIFOs, devices and standard descriptors keep their own.
    void set_modification_time(u32 seconds) { modification_time_ = seconds; }

    // For a run that failed: cuts a regular file written where it is
    // (standard output's) back over what the run wrote to it, as long as
    // the file still ends where the run's last write left it and no other
    // writer's bytes came between the run's. Returns "" when nothing of the
    // run's is left in the file, else a line saying which of its bytes,
    // unverified, the file still holds. Nothing after commit().
    std::string take_back();

    // Whether both outputs go to one file (one name in one directory, or
    // one file written where it is), however their paths were spelt.
    bool same_file_as(const OutputFile& other) const;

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

    Io& io_;
    std::string path_;  // as given
    OutputTarget target_;
    Fd fd_;                    // the file written
    TemporaryName temporary_;  // a replacement's name until the rename
    std::optional<u32> modification_time_;
    // A regular file written where it is: what a run that fails takes back
    // of it. Until commit, a signal that ends the run cuts it back too.
    struct WrittenInPlace {
        off_t original_size = 0;   // just before the run's first write
        off_t start = 0;           // where the run's first byte went, or goes
        off_t end = -1;            // just past the run's last byte; -1 before its first
        bool interleaved = false;  // another writer's bytes came between the run's
        off_t expected = 0;        // where the write under way should land
        bool appends = false;
        // Where the file is cut back to: where the run began writing, or
        // its size before the run when that began past its end (1<> after a
        // seek), where the gap is the run's too.
        off_t cut_to() const { return appends ? start : std::min(start, original_size); }
    };
    void arm_for_write(std::size_t count);
    void note_written(std::size_t count);
    std::optional<WrittenInPlace> in_place_;
    DirectorySync directory_sync_;  // from make_ready to put_in_place
    bool completed_ = false;
};

}  // namespace divezedoroze

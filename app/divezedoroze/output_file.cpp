#include "output_file.h"

#include "block_buffer.h"
#include "failure.h"
#include "signal_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace divezedoroze {

namespace {

// Errors of a sync that only say the file cannot be synced at all (a
// pipe, a character device): nothing was lost.
bool sync_meaningless(int errnum) {
    return errnum == EINVAL || errnum == EOPNOTSUPP;  // ENOTSUP is EOPNOTSUPP on Linux
}

}  // namespace

OutputFile::OutputFile(Io& io, std::string path)
    : io_(io), path_(std::move(path)), target_(choose_output_target(io, path_)) {
    if (target_.kind == OutputTarget::Kind::replacement) {
        open_new_file();
        return;
    }
    fd_ = std::move(target_.fd);
    // Appending, the run writes from the file's end, wherever that stands
    // at its first write.
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        const bool appends = flags >= 0 && (flags & O_APPEND) != 0;
        const off_t offset = appends ? st.st_size : ::lseek(fd_.get(), 0, SEEK_CUR);
        if (offset >= 0) {
            in_place_ = WrittenInPlace{.original_size = st.st_size, .start = offset, .appends = appends};
            // A signal that ends the run takes back what it wrote, as a
            // failure does.
            const InterruptBlock block;
            arm_output_cut_back(fd_.get(), in_place_->cut_to(), offset, offset);
        }
    }
}

OutputFile::~OutputFile() {
    // A failure to cut is ignored: the run has already failed, and says so.
    [[maybe_unused]] const std::string ignored = take_back();
}

std::string OutputFile::take_back() {
    if (!in_place_ || !fd_.valid()) {
        return {};
    }
    const WrittenInPlace written = *in_place_;
    in_place_.reset();
    {
        const InterruptBlock block;
        disarm_output_cut_back();
    }
    if (written.end < 0) {
        return {};  // nothing written
    }
    const off_t end = written.interleaved ? -1 : written.end;
    if (cut_back_written(fd_.get(), written.cut_to(), end, end)) {
        return {};
    }
    struct stat st {};
    const bool over_its_own = ::fstat(fd_.get(), &st) == 0 && !written.interleaved && !written.appends &&
                              st.st_size == written.original_size && written.end < st.st_size;
    if (over_its_own) {
        return format(
            "*** Output file '%s' holds this run's unverified bytes from offset %lld to %lld, "
            "written over its own\n",
            path_.c_str(), static_cast<long long>(written.start), static_cast<long long>(written.end));
    }
    return format(
        "*** Output file '%s' holds this run's unverified bytes after offset %lld: another writer "
        "wrote to it too, so they were not cut off\n",
        path_.c_str(), static_cast<long long>(written.start));
}

// Before a write of `count` bytes: a signal that comes while it is under
// way, or before it is noted, finds the file ending anywhere from the
// run's last byte to the end of this write.
// It also notes where the write should land: after the run's last byte,
// or, appending, at the file's end as it stands now. Before the first
// write, the file's size now is what a failure cuts it back to when the
// run began past its end: what another writer added since the open stays.
void OutputFile::arm_for_write(std::size_t count) {
    WrittenInPlace& written = *in_place_;
    struct stat st {};
    const bool known = ::fstat(fd_.get(), &st) == 0;
    // Cannot tell, or appended to since the run's last write: never cut.
    if (!known || (written.end >= 0 && written.appends && st.st_size != written.end)) {
        written.interleaved = true;
    } else if (written.end < 0) {
        written.original_size = st.st_size;
        if (written.appends) {
            written.start = st.st_size;
        }
    }
    written.expected = written.appends ? st.st_size : (written.end >= 0 ? written.end : written.start);
    const off_t from = written.end >= 0 ? written.end : written.start;
    const InterruptBlock block;
    if (written.interleaved) {
        arm_output_cut_back(fd_.get(), written.cut_to(), -1, -1);  // a signal cuts nothing
    } else {
        arm_output_cut_back(fd_.get(), written.cut_to(), from, written.expected + static_cast<off_t>(count));
    }
}

// After `count` bytes went out in one write: where they went, and whether
// they follow the run's last ones directly.
void OutputFile::note_written(std::size_t count) {
    WrittenInPlace& written = *in_place_;
    const off_t after = ::lseek(fd_.get(), 0, SEEK_CUR);
    // Bytes that did not land where they should have: another writer's
    // came first (appending to the file, or sharing its offset), and the
    // run's are not where a cut would take them.
    if (after < 0 || after - static_cast<off_t>(count) != written.expected) {
        written.interleaved = true;
    }
    written.end = after >= 0 ? after : written.expected + static_cast<off_t>(count);
    const off_t end = written.interleaved ? -1 : written.end;
    const InterruptBlock block;
    arm_output_cut_back(fd_.get(), written.cut_to(), end, end);
}

// A regular file written where it is, from its start or from the middle
// (standard output opened with <>): bytes of what it held before that lie
// past the end of what was written would make it no image at all.
void OutputFile::cut_stale_tail() {
    if (!in_place_ || in_place_->appends) {
        return;
    }
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(fd_.get(), &st) != 0) {
        fail_write(errno);
    }
    if (st.st_size > end && ::ftruncate(fd_.get(), end) != 0) {
        fail_write(errno);
    }
}

// An unnamed file (0666 less the umask, as for any new file) leaves nothing
// to remove if the run dies, even of SIGKILL; it is named through /proc at
// commit. Where the filesystem or the kernel has no unnamed files, or /proc
// is missing, the file is made under a temporary name.
void OutputFile::open_new_file() {
    const int dir = target_.dir.get();
    fd_ = Fd(io_.openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd_.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail_new_file(errno);
    }
    if (fd_.valid() && ::access("/proc/self/fd", X_OK) == 0) {
        return;
    }
    fd_ = Fd();
    // No signal may come between creating the file and arming its removal.
    const InterruptBlock block;
    const bool created = temporary_.take(dir, target_.base, [this, dir](const char* name) {
        fd_ = Fd(io_.openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        return fd_.valid();
    });
    if (!created) {
        fail_new_file(errno);
    }
}

// A file the user may write, in a directory where they may not create
// one, cannot be replaced: say so, since writing it in place would work.
void OutputFile::fail_new_file(int errnum) const {
    if (errnum == EACCES && target_.replaced) {
        throw Failure(format("*** Couldn't replace output file '%s': no permission to create files in its directory\n",
                             path_.c_str()));
    }
    fail_output_open(path_, errnum);
}

void OutputFile::fail_write(int errnum) const {
    throw Failure(format("*** Couldn't write output file '%s': %s\n", path_.c_str(), error_text(errnum).c_str()));
}

void OutputFile::write(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        if (in_place_) {
            arm_for_write(bytes.size());
        }
        const ssize_t n = io_.write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail_write(n < 0 ? errno : ENOSPC);
        }
        if (in_place_) {
            note_written(static_cast<std::size_t>(n));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

bool OutputFile::send_file(int fd, std::uint64_t length) {
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < length) {
        const std::uint64_t left = length - static_cast<std::uint64_t>(offset);
        const std::size_t count = left < image_block_size ? static_cast<std::size_t>(left) : image_block_size;
        if (in_place_) {
            arm_for_write(count);
        }
        const ssize_t n = io_.sendfile(fd_.get(), fd, &offset, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && offset == 0 && (errno == EINVAL || errno == ENOSYS)) {
            return false;  // not between these two files: written instead
        }
        if (n <= 0) {
            fail_write(n < 0 ? errno : ENOSPC);
        }
        if (in_place_) {
            note_written(static_cast<std::size_t>(n));
        }
    }
    return true;
}

// Owner, mode and times go on after the last write: a write clears the
// set-user-ID and set-group-ID bits, and changes the times.
void OutputFile::apply_attributes() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        fail_write(errno);
    }
    if (const auto& replaced = target_.replaced) {
        // The replacement keeps the replaced file's owner where allowed,
        // then its permission bits (a change of owner clears some). The
        // set-ID bits stay only with the owner and group they were given
        // by, as cp -p keeps them.
        if (replaced->st_uid != st.st_uid || replaced->st_gid != st.st_gid) {
            if (io_.fchown(fd_.get(), replaced->st_uid, replaced->st_gid) == 0) {
                st.st_uid = replaced->st_uid;
                st.st_gid = replaced->st_gid;
            }
        }
        mode_t mode = replaced->st_mode & 07777;
        if (st.st_uid != replaced->st_uid || st.st_gid != replaced->st_gid) {
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        }
        if (io_.fchmod(fd_.get(), mode) != 0) {
            fail_write(errno);
        }
    }
    if (modification_time_ && S_ISREG(st.st_mode) && target_.kind != OutputTarget::Kind::descriptor) {
        const auto seconds = static_cast<time_t>(*modification_time_);
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        if (io_.futimens(fd_.get(), times) != 0) {
            fail_write(errno);
        }
    }
}

// The directory is held only as a place, which cannot be synced: it is
// opened for reading to be synced. One the user may not read (a drop box)
// cannot be opened so; its whole filesystem is synced instead, through a
// second descriptor of the new file. Taken before the file is closed, and
// before the rename: a failure here keeps the output as it was.
OutputFile::DirectorySync OutputFile::prepare_directory_sync() {
    DirectorySync sync;
    sync.fd = Fd(io_.openat(target_.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!sync.fd.valid() && errno == EACCES) {
        sync.fd = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        sync.whole_filesystem = true;
    }
    if (!sync.fd.valid()) {
        fail_write(errno);
    }
    return sync;
}

// Gives an unnamed file a temporary name, through its descriptor.
void OutputFile::give_name() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    const int dir = target_.dir.get();
    // Signals wait until the name is held, and so removed by them.
    const InterruptBlock block;
    const bool linked = temporary_.take(dir, target_.base, [this, &self, dir](const char* name) {
        return io_.linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
    });
    if (!linked) {
        fail_write(errno);
    }
}

bool OutputFile::same_file_as(const OutputFile& other) const {
    struct stat mine {};
    struct stat theirs {};
    const bool replacing = target_.kind == OutputTarget::Kind::replacement;
    if (replacing != (other.target_.kind == OutputTarget::Kind::replacement)) {
        return false;  // a regular file to replace, and one that is not
    }
    const int fd = replacing ? target_.dir.get() : fd_.get();
    const int other_fd = replacing ? other.target_.dir.get() : other.fd_.get();
    return ::fstat(fd, &mine) == 0 && ::fstat(other_fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino && (!replacing || target_.base == other.target_.base);
}

void OutputFile::commit() {
    make_ready();
    put_in_place();
}

void OutputFile::complete() {
    cut_stale_tail();
    apply_attributes();
    // On the medium before it replaces anything: after a power cut the
    // path holds the old file or the new one, whole.
    if (io_.fsync(fd_.get()) != 0 && !(target_.kind != OutputTarget::Kind::replacement && sync_meaningless(errno))) {
        fail_write(errno);
    }
    completed_ = true;
}

void OutputFile::make_ready() {
    if (!completed_) {
        complete();
    }
    const bool replacing = target_.kind == OutputTarget::Kind::replacement;
    if (replacing && !temporary_.held()) {
        give_name();
    }
    if (replacing) {
        directory_sync_ = prepare_directory_sync();
    }
    if (in_place_) {
        // Complete: a signal from now on leaves it as it is. Disarmed
        // before the descriptor's number is given up.
        in_place_.reset();
        const InterruptBlock block;
        disarm_output_cut_back();
    }
    if (io_.close(fd_.release()) != 0) {
        fail_write(errno);
    }
}

void OutputFile::put_in_place() {
    rename_into_place();
    sync_directory();
}

void OutputFile::rename_into_place() {
    if (target_.kind != OutputTarget::Kind::replacement) {
        return;
    }
    if (temporary_.rename_to(io_, target_.base) != 0) {
        fail_write(errno);
    }
}

void OutputFile::sync_directory() {
    if (!directory_sync_.fd.valid()) {
        return;
    }
    const DirectorySync directory_sync = std::move(directory_sync_);
    // The rename itself, on the medium.
    const int synced =
        directory_sync.whole_filesystem ? io_.syncfs(directory_sync.fd.get()) : io_.fsync(directory_sync.fd.get());
    if (synced != 0 && !sync_meaningless(errno)) {
        throw Failure(format("*** Output file '%s' is in place, but its directory could not be synced: %s\n",
                             path_.c_str(), error_text(errno).c_str()));
    }
}

}  // namespace divezedoroze

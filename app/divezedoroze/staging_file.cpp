/*
 * Holds a bitstream in an unnamed temporary file in TMPDIR, or /tmp when TMPDIR is unset or empty,
 * and later replays it. The constructor first asks the kernel for a file with no name at all, and
 * falls back to a named file that it unlinks at once. write appends bytes. send_to later hands
 * everything written to another sink, in the kernel when that sink can take it that way, or else
 * by reading the file back from its start. Every error goes through fail, which throws a Failure
 * naming the directory, the step and the errno text.
 */
#include "staging_file.h"

#include "block_buffer.h"
#include "failure.h"
#include "signal_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace divezedoroze {

namespace {

std::string temporary_directory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the directory is never the empty path.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

StagingFile::StagingFile(Io& io) : io_(io), dir_(temporary_directory()) {
    // O_EXCL: never linked into the directory, even through /proc.
    fd_ = Fd(io_.openat(AT_FDCWD, dir_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (fd_.valid()) {
        return;
    }
    // These are the errors openat gives where O_TMPFILE is unsupported; any other errno is a real
    // failure and is thrown.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(Step::make, errno);
    }
    // A filesystem without unnamed files: a named one, unnamed at once,
    // with no signal between the two to leave it behind.
    std::string name = dir_ + "/.divezedoroze-XXXXXX";
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // name.
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // The block lasts to the end of the constructor, so it covers both mkostemp and the unlink.
    const InterruptBlock block;
    fd_ = Fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd_.valid()) {
        fail(Step::make, errno);
    }
    ::unlink(pattern.data());
}

void StagingFile::fail(Step step, int errnum) const {
    const char* dir = dir_.c_str();
    const std::string reason = error_text(errnum);
    switch (step) {
    case Step::make:
        throw Failure(
            format("*** Couldn't make a temporary file in '%s' to hold the bitstream until the image is "
                   "checked: %s\n",
                   dir, reason.c_str()));
    case Step::hold:
        throw Failure(
            format("*** Couldn't hold the bitstream in a temporary file in '%s' until the image is "
                   "checked: %s\n",
                   dir, reason.c_str()));
    // This case breaks out of the switch to the throw after it, so fail returns on no path.
    case Step::read_back:
        break;
    }
    throw Failure(
        format("*** Couldn't read back the bitstream held in a temporary file in '%s': %s\n", dir, reason.c_str()));
}

void StagingFile::write(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = io_.write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero return sets no errno, so ENOSPC is reported for it.
        if (n <= 0) {
            fail(Step::hold, n < 0 ? errno : ENOSPC);
        }
        // A short write drops only what was taken: with 10 bytes and n = 6, the 4 left are written
        // on the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void StagingFile::send_to(ByteSink& out) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        fail(Step::read_back, errno);
    }
    // In the kernel where it can go so, with no copy through the process.
    if (out.send_file(fd_.get(), static_cast<std::uint64_t>(st.st_size))) {
        return;
    }
    // Writing left the offset at the end of the file, so it is moved back to the start before
    // reading.
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        fail(Step::read_back, errno);
    }
    BlockBuffer buffer;
    const std::span<unsigned char> block = buffer.span();
    for (;;) {
        const ssize_t n = io_.read(fd_.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(Step::read_back, errno);
        }
        if (n == 0) {
            return;
        }
        out.write(block.first(static_cast<std::size_t>(n)));
    }
}

}  // namespace divezedoroze

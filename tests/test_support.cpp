/*
 * Implements the shared test helpers: whole-file reads and writes that throw std::runtime_error on
 * failure, stat and directory queries, a temporary directory that removes itself, and ways to run
 * the tool. run_in_process calls run directly and collects its output in string streams.
 * run_program forks, points the child's streams at unlinked temporary files and execs a binary,
 * then reads those files back after waitpid; run_tool and run_as_nobody both go through it.
 * FaultyIo and NamedOnlyIo override single Io calls to inject failures, and reference_crc gives a
 * table-free CRC for checking images.
 */
#include "test_support.h"

#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace divezedoroze::test {

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // Reads to the end of the stream in one pass; an empty file gives an empty vector, and only a
    // failed open throws.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // The stream's state is checked after the write, so a failed open and a short write both
    // throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void write_file(const std::string& path, const std::string& content) {
    write_file(path, bytes_of(content));
}

void set_mtime(const std::string& path, std::int64_t seconds) {
    // Sets access and modification time to the same whole second, with zero nanoseconds; flag 0
    // follows symlinks.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path);
    }
}

void make_sparse_file(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // ftruncate extends the empty file without writing data, leaving a hole. made is false if
    // either call failed, and the descriptor is closed either way before throwing.
    const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!made) {
        throw std::runtime_error("cannot make " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    // Uses lstat, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t file_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type; unlike exists,
    // stat follows symlinks.
    return st.st_mode & 07777;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        throw std::runtime_error("cannot list " + dir);
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(d);
    return names;
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset. mkdtemp replaces the six X characters in place, which
    // is why pattern is a mutable string that becomes path_ only on success.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/divezedoroze-test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // chmod first restores owner rights so that rm can descend into directories a test made
    // unreadable; errors are discarded because a destructor must not throw.
    const std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
}

RunResult run_in_process(const std::vector<std::string>& args, Io& io) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.status = run(views, out, err, io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

int anonymous_file() {
    char name[] = "/tmp/divezedoroze-capture.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("cannot capture output");
    }
    ::unlink(name);
    return fd;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const std::string& stdin_path, const std::function<bool()>& in_child) {
    const int out_fd = anonymous_file();
    const int err_fd = anonymous_file();
    // argv points into argv_strings, which must not be resized after this. The trailing nullptr
    // ends the list for execv.
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_strings.size() + 1);
    for (std::string& arg : argv_strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in_fd = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        // Any failure here, including in_child returning false or execv failing, ends the child
        // with status 127.
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::chdir(dir.c_str()) != 0 || (in_child && !in_child())) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult result;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const std::string& dir, const std::string& stdin_path,
                   const std::function<bool()>& in_child) {
    return run_program(tool, args, dir, stdin_path, in_child);
}

bool make_device(const std::string& path, unsigned minor) {
    // Makes a character device with major 1 and the given minor, for example null_device 3.
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) != 0) {
        return false;
    }
    // On a nodev mount the node exists but cannot be opened.
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool is_root() {
    return ::geteuid() == 0;
}

RunResult run_as_nobody(const std::vector<std::string>& args, const std::string& dir) {
    // The build tree may sit where nobody can reach it (under /root): run a
    // copy from a directory anyone may enter.
    static const ScratchDir reachable;
    // These are static locals, so the copy is made once per test process and later calls reuse the
    // same binary until exit.
    static const std::string copy = [] {
        std::string path = reachable / "divezedoroze";
        std::filesystem::copy_file(tool, path, std::filesystem::copy_options::overwrite_existing);
        // mkdtemp makes the directory 0700, so both the directory and the file need 0755 before
        // nobody can enter and execute.
        if (::chmod(reachable.path().c_str(), 0755) != 0 || ::chmod(path.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make " + path + " reachable");
        }
        return path;
    }();
    // setgid must come first: once the user ID is dropped, the process can no longer change its
    // group.
    return run_program(copy, args, dir, "", [] { return ::setgid(nobody) == 0 && ::setuid(nobody) == 0; });
}

std::uint32_t reference_crc(std::uint32_t crc, const unsigned char* data, std::size_t size, std::uint32_t polynomial) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Shifts LSB first: a register of 1 becomes 0 ^ polynomial, and a register of 2
            // becomes 1.
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
        }
    }
    return crc;
}

std::uint32_t reference_crc(const Bytes& bytes) {
    return reference_crc(0, bytes.data(), bytes.size());
}

std::uint32_t le32_at(const Bytes& bytes, std::size_t at) {
    // at() throws std::out_of_range if fewer than four bytes remain. For example, the bytes 0x24
    // 0x00 0x00 0x00 give 36.
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

int NamedOnlyIo::openat(int dirfd, const char* path, int flags, mode_t mode) {
    // Compares against the whole O_TMPFILE value, which contains the O_DIRECTORY bits, so a plain
    // O_DIRECTORY open does not match.
    if (named_only && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Io::openat(dirfd, path, flags, mode);
}

ssize_t FaultyIo::read(int fd, void* buffer, std::size_t size) {
    // A negative limit means no limit. At the limit, reads fail with read_errno, or report end of
    // file if it is zero. Before that, each read is shortened to land on the limit exactly: a
    // limit of 400000, with 390000 already read and a request of 65536, reads only 10000.
    if (reads_before_end >= 0) {
        if (read_so_far_ >= reads_before_end) {
            if (read_errno != 0) {
                errno = read_errno;
                return -1;
            }
            return 0;
        }
        size = std::min(size, static_cast<std::size_t>(reads_before_end - read_so_far_));
    }
    const ssize_t n = Io::read(fd, buffer, size);
    read_so_far_ += n > 0 ? n : 0;
    return n;
}

ssize_t FaultyIo::write(int fd, const void* buffer, std::size_t size) {
    // Writes follow the same scheme, so a writes_before_error of 0 fails the very first write.
    if (writes_before_error >= 0) {
        if (written_ >= writes_before_error) {
            errno = write_errno;
            return -1;
        }
        size = std::min(size, static_cast<std::size_t>(writes_before_error - written_));
    }
    const ssize_t n = Io::write(fd, buffer, size);
    written_ += n > 0 ? n : 0;
    return n;
}

int FaultyIo::close(int fd) {
    // The real close always runs, so the descriptor is released even when a failure is reported.
    const int result = Io::close(fd);
    if (fail_close) {
        errno = EIO;
        return -1;
    }
    return result;
}

RunResult run_shell(const std::string& command) {
    ScratchDir capture;
    // The parentheses make the redirections apply to the whole command line, not just its last
    // part.
    const std::string line = "(" + command + ") >'" + (capture / "out") + "' 2>'" + (capture / "err") + "' </dev/null";
    const int wstatus = std::system(line.c_str());
    RunResult result;
    // A shell that ends by a signal gives -1 here, not the 128-based code of run_program.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const Bytes out = read_file(capture / "out");
    const Bytes err = read_file(capture / "err");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace divezedoroze::test

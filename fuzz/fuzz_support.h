// Helpers for the fuzz targets: bytes as a file without touching the disk,
// and a run of the tool in process with its streams captured.
#pragma once

#include "run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace divezedoroze::fuzz {

// The bytes as an anonymous in-memory file, named by a /proc path.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::abort();
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) {
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome run_tool(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(views, out, err);
    return {status, out.str(), err.str()};
}

// Stops the fuzzer with the finding when an expectation fails.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace divezedoroze::fuzz

// An arbitrary payload with arbitrary valid options: packaged, the image
// must pass --verify, report the same version and component, and extract
// back to the same payload with the recorded time.
#include "fuzz_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <iterator>

namespace {

using namespace divezedoroze::fuzz;

// A scratch directory on the shared-memory tmpfs where there is one,
// removed with what it holds when the fuzzer exits.
class ScratchDir {
public:
    // mkdtemp fills in the XXXXXX of pattern in place, so on success pattern holds the created
    // directory's name; if neither /dev/shm nor /tmp works, the run aborts.
    ScratchDir() {
        std::string pattern = "/dev/shm/divezedoroze-fuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            pattern = "/tmp/divezedoroze-fuzz.XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::abort();
            }
        }
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The error_code overload of remove_all is used so a failed removal at exit does not throw out
    // of the destructor.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The function-local static is created on the first call only, so every input of the run reuses
// one directory and overwrites the same file names in it.
const std::string& scratch() {
    static const ScratchDir dir;
    return dir.path();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes option values from the front of the input.
class Picker {
public:
    Picker(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads bytes little-endian and stops when the input runs out, so missing high bytes are zero:
    // with bytes 0x34 0x12 left, take(2) gives 0x1234, and with only 0x34 left it gives 0x34.
    std::uint32_t take(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes && used_ < size_; ++i) {
            value |= static_cast<std::uint32_t>(data_[used_++]) << (8 * i);
        }
        return value;
    }
    const std::uint8_t* rest() const { return data_ + used_; }
    std::size_t rest_size() const { return size_ - used_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Picker pick(data, size);
    const std::uint32_t version[4] = {pick.take(2), pick.take(2), pick.take(2), pick.take(2)};
    const std::uint32_t switches = pick.take(1);
    const bool internal = (switches & 1) != 0;
    // With bit 0 of switches set, the component is in 0..0x1FFF and --quillomere is passed;
    // otherwise it is in 0x2000..0x3FFF.
    const std::uint32_t component = internal ? pick.take(2) % 0x2000 : 0x2000 + pick.take(2) % 0x2000;
    const std::uint32_t timestamp = pick.take(4);
    static const char* const silicon[] = {"A3", "A4", "A5", "A7", "D3", "D4", "D5", "D7"};
    const char* const chosen = silicon[pick.take(1) % 8];

    const std::string& dir = scratch();
    {
        // The inner scope closes the stream, so the whole payload is on disk before the tool reads
        // in.rbf.
        std::ofstream rbf(dir + "/in.rbf", std::ios::binary | std::ios::trunc);
        rbf.write(reinterpret_cast<const char*>(pick.rest()), static_cast<std::streamsize>(pick.rest_size()));
    }
    // Everything after the option bytes is the payload, possibly empty.
    const std::string payload(reinterpret_cast<const char*>(pick.rest()), pick.rest_size());

    char version_text[64];
    (void)std::snprintf(version_text, sizeof version_text, "--version=%u.%u.%u.%u", version[0], version[1], version[2],
                        version[3]);
    std::vector<std::string> args = {"divezedoroze", version_text, "--component=" + std::to_string(component),
                                     "--timestamp=" + std::to_string(timestamp), std::string("--silicon=") + chosen};
    if (internal) {
        args.push_back("--quillomere");
    }
    if ((switches & 2) != 0) {
        args.push_back("--diagnostic");
    }
    if ((switches & 4) != 0) {
        args.push_back("--uncompressed");
    }
    if ((switches & 8) != 0) {
        args.push_back("--engineering");
    }
    if ((switches & 16) != 0) {
        args.push_back("--high_power");
    }
    args.push_back(dir + "/in.rbf");
    args.push_back(dir + "/out.dat");
    // A bitstream that begins like an image is refused: names swapped.
    if (payload.starts_with("\xA5\xF1\x06\x01")) {
        const Outcome refused = run_tool(args);
        require(refused.status == 1 && refused.err.find("is already an update image") != std::string::npos);
        return 0;
    }
    // Parts that the component/version word cannot hold whole are packaged,
    // with a warning first.
    std::string warning;
    // These are the same masks the word applies: version 16.300.5 is recorded as 0.44.5, which
    // takes the warning.
    if (version[0] > 0xF || version[1] > 0xFF || version[2] > 0xF) {
        char text[128];
        (void)std::snprintf(text, sizeof text,
                            "Warning: version %u.%u.%u is recorded as %u.%u.%u in the component/version word\n",
                            version[0], version[1], version[2], version[0] & 0xF, version[1] & 0xFF, version[2] & 0xF);
        warning = text;
    }
    // An empty bitstream is refused.
    if (payload.empty()) {
        const Outcome refused = run_tool(args);
        // The expected stderr puts the version warning ahead of the empty-file error, so the
        // warning is printed before the payload is looked at.
        require(refused.status == 1 && refused.err == warning + "*** RBF file '" + dir + "/in.rbf' is empty\n");
        return 0;
    }
    const Outcome packaged = run_tool(args);
    require(packaged.status == 0 && packaged.err == warning);
    // The packaged file is 77 bytes longer than the payload.
    require(slurp(dir + "/out.dat").size() == payload.size() + 77);

    const Outcome verify = run_tool({"divezedoroze", "--verify", dir + "/out.dat"});
    require(verify.status == 0 && verify.err.empty());

    const Outcome report = run_tool({"divezedoroze", "--report", dir + "/out.dat"});
    char expected[256];
    // Component in the high 16 bits, then major, minor and revision masked to 4, 8 and 4 bits:
    // component 0x2001 with version 1.2.3 gives 0x20011023.
    const std::uint32_t word =
        component << 16 | (version[0] & 0xF) << 12 | (version[1] & 0xFF) << 4 | (version[2] & 0xF);
    (void)std::snprintf(expected, sizeof expected,
                        "\ndudedera %sFPGA version %u.%u.%u.%u\nUXT component: %u (0x%x) version: %u.%u.%u (0x%x)\n",
                        (switches & 2) != 0 ? "diagnostic " : "", version[0], version[1], version[2], version[3],
                        component, component, version[0] & 0xF, version[1] & 0xFF, version[2] & 0xF, word);
    require(report.status == 0 && report.err.empty());
    // The size check comes first because compare throws out_of_range when its start position lies
    // past the end of the string.
    require(report.out.size() >= std::string(expected).size());
    // Only the tail of the report is matched, so the lines printed before the FPGA version line
    // are left free.
    require(report.out.compare(report.out.size() - std::string(expected).size(), std::string::npos, expected) == 0);

    require(run_tool({"divezedoroze", "--extract", dir + "/out.dat", dir + "/back.rbf"}).status == 0);
    require(slurp(dir + "/back.rbf") == payload);
    struct stat st {};
    require(::stat((dir + "/back.rbf").c_str(), &st) == 0);
    // Extraction must set the file's modification time to the timestamp given at packaging; the
    // cast compares only the low 32 bits, the width that was picked.
    require(static_cast<std::uint32_t>(st.st_mtim.tv_sec) == timestamp);
    return 0;
}

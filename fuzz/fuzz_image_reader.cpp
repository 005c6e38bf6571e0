// Report mode and --verify on arbitrary bytes: neither may crash, and an
// image that --verify passes must be one the report reads to the end.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace divezedoroze::fuzz;
    const MemoryFile image(data, size);
    const Outcome report = run_tool({"divezedoroze", "--report", image.path()});
    const Outcome verify = run_tool({"divezedoroze", "--verify", image.path()});
    require(report.status == 0 || report.status == 1);
    require(verify.status == 0 || verify.status == 1);
    if (verify.status == 0) {
        require(verify.err.empty());
        require(report.status == 0 && report.err.empty());
        require(report.out.find("\ndudedera ") != std::string::npos);
        require(report.out.find("UXT component: ") != std::string::npos);
    }
    return 0;
}

// The option scanner: turns the argument vector into the settings of one
// run, and checks them before packaging.
#pragma once

#include <libutils/image.h>

#include <span>
#include <string>
#include <string_view>

namespace divezedoroze {

inline constexpr u32 not_given = 0xFFFFFFFFu;
inline constexpr u32 default_component = 0x2000u;

struct PackageOptions {
    int report = 0;            // --report: read an image back instead of writing one
    u32 internal = 0;          // --quillomere: the internal component range
    u32 diagnostic = 0;        // --diagnostic: image type 7 instead of 6
    u32 flags = FPGA_FLAG_COMPRESSED;
    u8 fpga_revision = 0;      // FPGA_ATTR_ENGINEERING or 0
    u8 fpga_power = 0;         // FPGA_ATTR_HIGH_POWER or 0
    u8 fpga_silicon = FPGA_SILICON_A5;
    u32 component = not_given;
    // The last --component= value lies outside what 32 bits hold; it can be
    // in no range, so validation refuses it rather than wrap it.
    bool component_unrepresentable = false;
    u32 version_major = not_given;  // still not_given: no version given
    u32 version_minor = not_given;
    u32 version_revision = not_given;
    u32 version_build = not_given;
    std::string rbf_file;  // the RBF file when packaging, the DAT file in report mode
    std::string output_file = "fpga.bin";
};

// What the command line asks for.
enum class Action {
    run,         // package or report, with the options scanned
    show_usage,  // no arguments at all: the usage text on standard output, status 0
};

struct ScanResult {
    Action action = Action::run;
    PackageOptions options;
};

// The usage text, printed in one write.
extern const std::string_view usage_text;

// Scans the whole argument vector, program name first. A usage error
// throws a Failure of the usage kind.
ScanResult scan_options(std::span<const std::string_view> args);

// Applies the default component and checks the version and the component
// range before packaging; throws a Failure on the first fault.
void validate_options(PackageOptions& options);

struct ComponentRange {
    u32 min_component;
    u32 max_component;
};
ComponentRange component_range(const PackageOptions& options);

}  // namespace divezedoroze

// The option scanner: turns the argument vector into the settings of one
// run, and checks them before packaging.
#pragma once

#include "image_format.h"
#include "usage_text.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace divezedoroze {

inline constexpr u32 not_given = 0xFFFFFFFFu;

// What a run does: write an image, or read one back in one of three ways.
// The last mode given wins.
enum class Mode {
    package,  // write an image of a bitstream (no mode option)
    report,   // --report: print an image's version details
    verify,   // --verify: list and check a whole image
    extract,  // --extract: check an image and write its bitstream out
};

// The --component= value: not given (no option, or exactly -1), a number
// (4294967295 too, which lies in no range), or a value beyond what 32 bits
// hold, which lies in no range either and is refused rather than wrapped.
struct ComponentSetting {
    enum class State { none, number, beyond_32_bits };
    State state = State::none;
    u32 value = not_given;  // meaningful in State::number

    static ComponentSetting of(u32 number) { return ComponentSetting{State::number, number}; }
    static ComponentSetting beyond_range() { return ComponentSetting{State::beyond_32_bits, 0}; }
    bool given() const { return state != State::none; }
};

struct PackageOptions {
    Mode mode = Mode::package;
    bool internal = false;    // --quillomere: the internal component range
    bool diagnostic = false;  // --diagnostic: image type 7 instead of 6
    u32 flags = FPGA_FLAG_COMPRESSED;
    u8 fpga_revision = 0;  // FPGA_ATTR_ENGINEERING or 0
    u8 fpga_power = 0;     // FPGA_ATTR_HIGH_POWER or 0
    u8 fpga_silicon = FPGA_SILICON_A5;
    ComponentSetting component;
    u32 version_major = not_given;  // still not_given: no version given
    u32 version_minor = not_given;
    u32 version_revision = not_given;
    u32 version_build = not_given;
    // --timestamp=: recorded instead of the RBF file's modification time.
    bool timestamp_given = false;
    u32 timestamp = 0;
    // SOURCE_DATE_EPOCH: the latest time recorded when --timestamp= is not given.
    bool clamp_time_given = false;
    u32 clamp_time = 0;
    bool quiet = false;   // -q, --quiet: no banner and no copyright line
    bool json = false;    // --json: one JSON document of what was written or verified
    bool sha256 = false;  // --sha256: the digests of the image and of the bitstream
    // --sign=: the minisign secret key that signs the image packaged.
    std::optional<std::string> secret_key_path;
    // --passphrase-file=: where the secret key's passphrase is.
    std::optional<std::string> passphrase_path;
    // --key=, each: the public keys that --verify and --extract check an
    // image's signature with.
    std::vector<std::string> public_key_paths;
    // --signature=: the signature file written or checked instead of
    // IMAGE.minisig.
    std::optional<std::string> signature_path;
    std::string input_path;  // the RBF file when packaging, the DAT file in the reading modes
    // The output file; "-" is standard output.
    std::string output_path = "fpga.bin";
    bool output_given = false;
    // Every file named after the options (after "--" if given), in order:
    // --verify checks each.
    std::vector<std::string> file_names;

    // Whether one of the modes that read an image is set.
    bool reads_image() const { return mode != Mode::package; }
    // Whether the image's signature is made (packaging) or checked.
    bool signs() const { return secret_key_path.has_value(); }
    bool checks_signature() const { return !public_key_paths.empty(); }
};

// What the command line asks for.
enum class Action {
    run,           // package or report, with the options scanned
    show_usage,    // no arguments at all: the usage text on standard output, status 0
    show_help,     // --help: the usage text and the further options, status 0
    show_version,  // -V: the tool's name and version, status 0
};

struct ScanResult {
    Action action = Action::run;
    PackageOptions options;
};

// Every name the scanner takes, in its table's order, a short name just
// after its long one, "--" included. The man page and the completions are
// checked against these (tests/option_names.cpp prints them).
std::vector<std::string_view> option_names();

// What --help lists after the usage text of every option the usage text
// leaves out: its name, the name of its value, its other name, then its help
// after the first 26 characters of the line, each further line of help
// after 28 spaces.
std::string option_help_lines();

// Scans the whole argument vector, program name first: options, then "--"
// if given, then the file names, which take no option after them and no
// more names than the mode reads. A usage error throws a Failure of the
// usage kind. It prints nothing.
ScanResult scan_options(std::span<const std::string_view> args);

// Before packaging, applies the default component and checks the version
// and the component range; before extracting, checks that an output was
// named. Throws a Failure on the first fault. Returns the warnings of a
// sound packaging run (a version that the component/version word cannot
// hold whole), each a line for standard error.
[[nodiscard]] std::vector<std::string> validate_options(PackageOptions& options);

// Applies the value of SOURCE_DATE_EPOCH (null when it is not set) to a
// packaging run: the recorded time is then at most that. A value that is
// not a decimal number from 0 to 4294967295 throws a Failure.
void apply_source_date_epoch(PackageOptions& options, const char* value);

// The range the component must lie in: the internal one with --quillomere.
ComponentRange component_range(const PackageOptions& options);

}  // namespace divezedoroze

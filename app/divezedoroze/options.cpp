#include "options.h"

#include "failure.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace divezedoroze {

const std::string_view usage_text =
    "\n"
    "Usage:\n"
    "\n"
    "  ekuxtpackage [options] { <RBF file> | <DAT file> }  [<DAT file>]\n"
    "    --report              Report on version details in (DAT) file\n"
    "    --component=component Set component number (0x prefix for hexadecimal)\n"
    "    --version=version     Set version number (0x prefix for hexadecimal) - required\n"
    "                            Decimal form: major.minor.revision or major.minor.revision.build\n"
    "    --normal_power        The silicon is normal power\n"
    "    --high_power          The silicon is high power\n"
    "    --production          The FPGA is a production part\n"
    "    --engineering         The FPGA is an Engineering sample\n"
    "    --silicon=type        The FPGA's type (A3, A4, A5, A7, D3, D4, D5 or D7)\n";

const std::string_view help_text =
    "\n"
    "  divezedoroze --verify [--json] [--sha256] <DAT file>...\n"
    "  divezedoroze --extract [--sha256] <DAT file> <RBF file>\n"
    "    --verify              List every field of a (DAT) file and check it whole\n"
    "    --extract             Check a (DAT) file and write its bitstream to <RBF file>\n"
    "    --diagnostic          Write a diagnostic (backup) image, type 7 instead of 6\n"
    "    --uncompressed        The bitstream is uncompressed\n"
    "    --compressed          The bitstream is compressed (the default)\n"
    "    --quillomere          Use the internal component range, 0 to 8191\n"
    "    --timestamp=seconds   Record this time instead of the RBF file's (0x prefix for hexadecimal)\n"
    "    --json                Print one JSON document of the image written, or with --verify\n"
    "                            of the images checked, instead of the listings\n"
    "    --sha256              Print the SHA-256 of the image and of the bitstream, as\n"
    "                            sha256sum does (with --verify: in the listing or JSON)\n"
    "    --quiet, -q           Print no banner and no copyright line\n"
    "    --help, -h            Show this help\n"
    "    -V                    Show the tool's own version (not an image's)\n"
    "    --                    End the options: every argument after it is a file name\n"
    "  Options come before the file names; an output file named - is standard\n"
    "  output. --verify takes any number of DAT files. SOURCE_DATE_EPOCH, when\n"
    "  set, is the latest time recorded when --timestamp= is not given.\n"
    "  Everything else, with every message and exit status: man divezedoroze\n";

namespace {

[[noreturn]] void usage_error(const std::string& message) {
    throw Failure(message, Failure::Kind::usage);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_digit_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool has_hex_prefix(std::string_view value) {
    return value.size() >= 2 && value[0] == '0' && value[1] == 'x';
}

// Any value past 32 bits reads as this, however many digits it has.
constexpr std::uint64_t beyond_32_bits = 0x100000000u;

// The value of one or more digits of `base` (10 or 16) and nothing else,
// held at beyond_32_bits once past 32 bits.
std::optional<std::uint64_t> digits_value(std::string_view digits, unsigned base) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        const int digit = base == 16 ? hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        result = std::min(result * base + static_cast<unsigned>(digit), beyond_32_bits);
    }
    return result;
}

// A whole decimal number, or "0x" and whole hexadecimal digits: no sign,
// no space, nothing after the digits.
std::optional<std::uint64_t> number_value(std::string_view value) {
    return has_hex_prefix(value) ? digits_value(value.substr(2), 16) : digits_value(value, 10);
}

// A number of number_value's form that fits in 32 bits; nothing else.
std::optional<u32> parse_whole_u32(std::string_view value) {
    const auto number = number_value(value);
    if (!number || *number >= beyond_32_bits) {
        return std::nullopt;
    }
    return static_cast<u32>(*number);
}

// Exactly "-1" means no component, as if the option were not given; any
// other value is a whole number, which the range check judges later.
void set_component(PackageOptions& options, std::string_view value) {
    if (value == "-1") {
        options.component = ComponentSetting{};
        return;
    }
    const auto number = number_value(value);
    if (!number) {
        usage_error("Bad component number\n");
    }
    options.component =
        *number >= beyond_32_bits ? ComponentSetting::beyond_range() : ComponentSetting::of(static_cast<u32>(*number));
}

// The largest version part, and the largest hexadecimal version: the image
// header keeps each part in 16 bits.
constexpr std::uint64_t largest_version_part = 0xFFFFu;

[[noreturn]] void bad_version() {
    usage_error("Bad version number\n");
}

// "0x" and a 16-bit packed version (major 4 bits, minor 8, revision 4), or
// three or four decimal parts of 0 to 65535 joined by single dots; nothing
// else.
void set_version(PackageOptions& options, std::string_view value) {
    if (has_hex_prefix(value)) {
        const auto packed = digits_value(value.substr(2), 16);
        if (!packed || *packed > largest_version_part) {
            bad_version();
        }
        const auto v = static_cast<u32>(*packed);
        options.version_major = (v >> 12) & 0xFu;
        options.version_minor = (v >> 4) & 0xFFu;
        options.version_revision = v & 0xFu;
        options.version_build = 0;
        return;
    }
    std::array<u32, 4> parts{};
    std::size_t count = 0;
    for (std::string_view rest = value;;) {
        const std::size_t dot = rest.find('.');
        const auto part = digits_value(rest.substr(0, dot), 10);
        if (count == parts.size() || !part || *part > largest_version_part) {
            bad_version();
        }
        parts[count++] = static_cast<u32>(*part);
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (count < 3) {
        bad_version();
    }
    options.version_major = parts[0];
    options.version_minor = parts[1];
    options.version_revision = parts[2];
    options.version_build = count == 4 ? parts[3] : 0;
}

void set_silicon(PackageOptions& options, std::string_view value) {
    const auto code = silicon_code(value);
    if (!code) {
        usage_error("Unknown FPGA silicon type.\n");
    }
    options.fpga_silicon = *code;
}

void set_timestamp(PackageOptions& options, std::string_view value) {
    const auto seconds = parse_whole_u32(value);
    if (!seconds) {
        usage_error("Bad timestamp\n");
    }
    options.timestamp = *seconds;
    options.timestamp_given = true;
}

enum class Match { exact, prefix, help, version };

struct OptionRow {
    std::string_view name;
    Match match;
    void (*apply)(PackageOptions&, std::string_view value);
};

// Tried in order; the first row that matches applies.
constexpr std::array option_table{
    OptionRow{"--report", Match::exact, [](PackageOptions& o, std::string_view) { o.mode = Mode::report; }},
    OptionRow{"--quillomere", Match::exact, [](PackageOptions& o, std::string_view) { o.internal = true; }},
    OptionRow{"--diagnostic", Match::exact, [](PackageOptions& o, std::string_view) { o.diagnostic = true; }},
    OptionRow{"--uncompressed", Match::exact, [](PackageOptions& o, std::string_view) { o.flags = 0; }},
    OptionRow{"--compressed", Match::exact,
              [](PackageOptions& o, std::string_view) { o.flags = FPGA_FLAG_COMPRESSED; }},
    OptionRow{"--production", Match::exact, [](PackageOptions& o, std::string_view) { o.fpga_revision = 0; }},
    OptionRow{"--engineering", Match::exact,
              [](PackageOptions& o, std::string_view) { o.fpga_revision = FPGA_ATTR_ENGINEERING; }},
    OptionRow{"--normal_power", Match::exact, [](PackageOptions& o, std::string_view) { o.fpga_power = 0; }},
    OptionRow{"--high_power", Match::exact,
              [](PackageOptions& o, std::string_view) { o.fpga_power = FPGA_ATTR_HIGH_POWER; }},
    OptionRow{"--silicon=", Match::prefix, set_silicon},
    OptionRow{"--component=", Match::prefix, set_component},
    OptionRow{"--version=", Match::prefix, set_version},
    OptionRow{"--verify", Match::exact, [](PackageOptions& o, std::string_view) { o.mode = Mode::verify; }},
    OptionRow{"--extract", Match::exact, [](PackageOptions& o, std::string_view) { o.mode = Mode::extract; }},
    OptionRow{"--timestamp=", Match::prefix, set_timestamp},
    OptionRow{"--json", Match::exact, [](PackageOptions& o, std::string_view) { o.json = true; }},
    OptionRow{"--sha256", Match::exact, [](PackageOptions& o, std::string_view) { o.sha256 = true; }},
    OptionRow{"--quiet", Match::exact, [](PackageOptions& o, std::string_view) { o.quiet = true; }},
    OptionRow{"-q", Match::exact, [](PackageOptions& o, std::string_view) { o.quiet = true; }},
    OptionRow{"--help", Match::help, nullptr},
    OptionRow{"-h", Match::help, nullptr},
    OptionRow{"-V", Match::version, nullptr},
};

// Applies one option; returns the action a request for help or for the
// version asks for, which ends the scan.
Action apply_option(PackageOptions& options, std::string_view arg) {
    for (const OptionRow& row : option_table) {
        if (row.match == Match::prefix ? arg.starts_with(row.name) : arg == row.name) {
            if (row.match == Match::help) {
                return Action::show_help;
            }
            if (row.match == Match::version) {
                return Action::show_version;
            }
            row.apply(options, row.match == Match::exact ? std::string_view{} : arg.substr(row.name.size()));
            return Action::run;
        }
    }
    usage_error(format("Bad option: %.*s\n", static_cast<int>(arg.size()), arg.data()));
}

// An option begins with '-'; "-" alone is a file name (as the output,
// standard output).
bool is_option(std::string_view arg) {
    return arg.starts_with('-') && arg != "-";
}

// Ends the options: every argument after it is a file name.
constexpr std::string_view end_of_options = "--";

// How many file names a mode reads.
std::size_t most_file_names(Mode mode) {
    switch (mode) {
    case Mode::report:
        return 1;
    case Mode::verify:
        return std::numeric_limits<std::size_t>::max();
    case Mode::package:
    case Mode::extract:
        break;
    }
    return 2;
}

// Takes the file names, `rest` (never empty). After the input, an option
// (unless "--" ended the options) was meant for the scan that has ended,
// and a name past those the mode reads would be ignored: the first such
// argument, in order, is a usage error.
void take_file_names(PackageOptions& options, std::span<const std::string_view> rest, bool options_ended) {
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const std::string arg(rest[i]);
        if (!options_ended && is_option(arg)) {
            usage_error(format("*** Option '%s' comes after the file names\n", arg.c_str()));
        }
        if (i >= most_file_names(options.mode)) {
            usage_error(format("*** Unexpected argument '%s' after the file names\n", arg.c_str()));
        }
    }
    options.input_path = rest[0];
    options.file_names.assign(rest.begin(), rest.end());
    if (rest.size() > 1) {
        options.output_path = rest[1];
        options.output_given = true;
    }
}

[[noreturn]] void no_input(const PackageOptions& options) {
    usage_error(format("No input %s file supplied.\n", options.reads_image() ? "DAT" : "RBF"));
}

}  // namespace

ScanResult scan_options(std::span<const std::string_view> args) {
    ScanResult result;
    PackageOptions& options = result.options;
    if (args.empty()) {
        no_input(options);  // not even a program name
    }
    if (args.size() == 1) {
        result.action = Action::show_usage;
        return result;
    }
    std::size_t next = 1;
    bool options_ended = false;
    while (next < args.size() && is_option(args[next])) {
        if (args[next] == end_of_options) {
            options_ended = true;
            ++next;
            break;
        }
        const Action action = apply_option(options, args[next]);
        if (action != Action::run) {
            result.action = action;
            return result;
        }
        ++next;
    }
    if (next == args.size()) {
        no_input(options);
    }
    take_file_names(options, args.subspan(next), options_ended);
    return result;
}

ComponentRange component_range(const PackageOptions& options) {
    return options.internal ? internal_component_range : default_component_range;
}

std::vector<std::string> validate_options(PackageOptions& options) {
    if (options.json && (options.mode == Mode::report || options.mode == Mode::extract)) {
        usage_error("Option --json needs --verify, or packaging.\n");
    }
    if (options.sha256 && options.mode == Mode::report) {
        usage_error("Option --sha256 does not go with --report.\n");
    }
    if (options.reads_image()) {
        // Reading an image needs no version or component.
        if (options.mode == Mode::extract && !options.output_given) {
            usage_error("No output RBF file supplied.\n");
        }
        return {};
    }
    // The default range has a default component; the internal one has none.
    if (!options.internal && !options.component.given()) {
        options.component = ComponentSetting::of(default_component);
    }
    if (options.version_major == not_given) {
        usage_error("No version number provided.\n");
    }
    if (!options.component.given()) {
        usage_error("No component number provided.\n");
    }
    const ComponentRange range = component_range(options);
    const ComponentSetting& component = options.component;
    if (component.state == ComponentSetting::State::beyond_32_bits || !range.contains(component.value)) {
        throw Failure(format("Component number out of range (%d ... %d)\n", static_cast<int>(range.min_component),
                             static_cast<int>(range.max_component)));
    }
    // The image header keeps every part whole; the component/version word
    // has 4 bits for the major number, 8 for the minor and 4 for the
    // revision, and keeps their low bits.
    std::vector<std::string> warnings;
    const u32 major = options.version_major;
    const u32 minor = options.version_minor;
    const u32 revision = options.version_revision;
    if (major > 0xFu || minor > 0xFFu || revision > 0xFu) {
        warnings.push_back(format("Warning: version %u.%u.%u is recorded as %u.%u.%u in the component/version word\n",
                                  major, minor, revision, major & 0xFu, minor & 0xFFu, revision & 0xFu));
    }
    return warnings;
}

void apply_source_date_epoch(PackageOptions& options, const char* value) {
    if (value == nullptr) {
        return;
    }
    const std::string_view text(value);
    // Decimal only: the reproducible-builds convention has no other form.
    const auto seconds = has_hex_prefix(text) ? std::nullopt : parse_whole_u32(text);
    if (!seconds) {
        throw Failure(
            format("*** SOURCE_DATE_EPOCH '%s' is not a decimal number of seconds from 0 to 4294967295\n", value));
    }
    options.clamp_time = *seconds;
    options.clamp_time_given = true;
}

}  // namespace divezedoroze

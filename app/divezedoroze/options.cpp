#include "options.h"

#include "failure.h"
#include "image_format.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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
    "  divezedoroze --verify [--json] <DAT file>...\n"
    "  divezedoroze --extract <DAT file> <RBF file>\n"
    "    --verify              List every field of a (DAT) file and check it whole\n"
    "    --extract             Check a (DAT) file and write its bitstream to <RBF file>\n"
    "    --timestamp=seconds   Record this time instead of the RBF file's (0x prefix for hexadecimal)\n"
    "    --json                With --verify: print one JSON document instead of the listings\n"
    "    --quiet, -q           Print no banner and no copyright line\n"
    "    --help, -h            Show this help\n"
    "    -V                    Show the tool's version\n"
    "  --verify takes any number of DAT files. SOURCE_DATE_EPOCH, when set, is\n"
    "  the latest time recorded when --timestamp= is not given.\n";

namespace {

[[noreturn]] void usage_error(const std::string& message) {
    throw Failure(message, Failure::Kind::usage);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

// The hexadecimal digits after "0x", reduced to their low 32 bits; no
// digits gives 0, and conversion stops at the first other character.
u32 parse_hex_low32(std::string_view value) {
    u32 result = 0;
    for (const char c : value.substr(2)) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            break;
        }
        result = (result << 4) | static_cast<u32>(digit);
    }
    return result;
}

// Sets the component the way the standard conversions read it: "0x" means
// unsigned hexadecimal, anything else signed decimal with leading white
// space and a sign allowed; trailing text is ignored and no digits give 0.
// A value outside -2147483648 .. 4294967295 is beyond 32 bits.
void set_component(PackageOptions& options, std::string_view value) {
    const std::string text(value);
    errno = 0;
    bool fits = false;
    u32 component = 0;
    if (has_hex_prefix(value)) {
        const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 16);
        fits = errno != ERANGE && parsed <= 0xFFFFFFFFul;
        component = static_cast<u32>(parsed);
    } else {
        const long parsed = std::strtol(text.c_str(), nullptr, 10);
        fits = errno != ERANGE && parsed >= -2147483648L && parsed <= 4294967295L;
        component = static_cast<u32>(parsed);
    }
    options.component = fits ? ComponentSetting::of(component) : ComponentSetting::beyond_range();
}

// Reads up to `numbers.size()` integers separated by single dots, like
// sscanf's "%d.%d.%d.%d": each number may follow white space and carry a
// sign. Numbers are reduced to their low 32 bits (two's complement for
// negative ones) instead of overflowing. Returns how many were read.
std::size_t scan_dotted(std::string_view text, std::span<u32> numbers) {
    std::size_t pos = 0;
    std::size_t count = 0;
    for (; count < numbers.size(); ++count) {
        if (count > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                break;
            }
            ++pos;
        }
        while (pos < text.size() && is_space(text[pos])) {
            ++pos;
        }
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negative = text[pos] == '-';
            ++pos;
        }
        if (pos >= text.size() || !is_digit(text[pos])) {
            break;
        }
        u32 value = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            value = value * 10u + static_cast<u32>(text[pos] - '0');
            ++pos;
        }
        numbers[count] = negative ? 0u - value : value;
    }
    return count;
}

void set_version(PackageOptions& options, std::string_view value) {
    if (has_hex_prefix(value)) {
        const u32 v = parse_hex_low32(value);
        options.version_major = (v >> 12) & 0xFu;
        options.version_minor = (v >> 4) & 0xFFu;
        options.version_revision = v & 0xFu;
        options.version_build = 0;
        return;
    }
    std::array<u32, 4> parts{};
    const std::size_t count = scan_dotted(value, parts);
    if (count < 3) {
        usage_error("Bad version number\n");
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

// A whole decimal number, or "0x" and whole hexadecimal digits, that fits
// in 32 bits; nothing else.
std::optional<u32> parse_whole_u32(std::string_view value) {
    const bool hexadecimal = has_hex_prefix(value);
    const std::string_view digits = hexadecimal ? value.substr(2) : value;
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        const int digit = hexadecimal ? hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        result = result * (hexadecimal ? 16u : 10u) + static_cast<unsigned>(digit);
        if (result > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<u32>(result);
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
    return options.internal ? ComponentRange{0x0000u, 0x1FFFu} : ComponentRange{0x2000u, 0x3FFFu};
}

void validate_options(PackageOptions& options) {
    if (options.json && options.mode != Mode::verify) {
        usage_error("Option --json needs --verify.\n");
    }
    if (options.reads_image()) {
        // Reading an image needs no version or component.
        if (options.mode == Mode::extract && !options.output_given) {
            usage_error("No output RBF file supplied.\n");
        }
        return;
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
    if (component.state == ComponentSetting::State::beyond_32_bits || component.value < range.min_component ||
        component.value > range.max_component) {
        throw Failure(format("Component number out of range (%d ... %d)\n", static_cast<int>(range.min_component),
                             static_cast<int>(range.max_component)));
    }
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

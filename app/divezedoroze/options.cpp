#include "options.h"

#include "failure.h"
#include "number_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace divezedoroze {

namespace {

[[noreturn]] void usage_error(const std::string& message) {
    throw Failure(message, Failure::Kind::usage);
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

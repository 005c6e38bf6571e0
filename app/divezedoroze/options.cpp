#include "options.h"

#include "failure.h"
#include "input_file.h"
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

// A file named by an option that takes one file: named once, and named.
void set_file(std::optional<std::string>& setting, std::string_view option, std::string_view value) {
    if (value.empty()) {
        usage_error(format("*** Option %.*s names no file\n", static_cast<int>(option.size()), option.data()));
    }
    if (setting) {
        usage_error(format("*** Option %.*s is given twice\n", static_cast<int>(option.size()), option.data()));
    }
    setting = std::string(value);
}

void add_public_key(PackageOptions& options, std::string_view value) {
    if (value.empty()) {
        usage_error("*** Option --key= names no file\n");
    }
    options.public_key_paths.emplace_back(value);
}

enum class Match {
    exact,   // the name, or its short name
    prefix,  // the name, which ends in '=', then the value
    help,
    version,
    end,  // "--": every argument after it is a file name
};

// A row names only what it has: the fields it leaves out are empty.
struct OptionRow {
    std::string_view name{};
    std::string_view short_name{};  // or empty
    Match match = Match::exact;
    void (*apply)(PackageOptions&, std::string_view value) = nullptr;
    // What --help shows after the '=' of an option that takes a value.
    std::string_view value_name{};
    // The option's help, a '\n' between its lines; empty for an option that
    // the usage text lists in its own words.
    std::string_view help{};
};

// Every option the scanner takes, once, in the order --help lists them:
// the usage text's, then the others. The man page and both completions are
// checked against it (tests/option_names.cpp prints its names). No argument
// matches two rows, so their order decides nothing else.
constexpr std::array option_table{
    // In the usage text.
    OptionRow{.name = "--report", .apply = [](PackageOptions& o, std::string_view) { o.mode = Mode::report; }},
    OptionRow{.name = "--component=", .match = Match::prefix, .apply = set_component},
    OptionRow{.name = "--version=", .match = Match::prefix, .apply = set_version},
    OptionRow{.name = "--normal_power", .apply = [](PackageOptions& o, std::string_view) { o.fpga_power = 0; }},
    OptionRow{.name = "--high_power",
              .apply = [](PackageOptions& o, std::string_view) { o.fpga_power = FPGA_ATTR_HIGH_POWER; }},
    OptionRow{.name = "--production", .apply = [](PackageOptions& o, std::string_view) { o.fpga_revision = 0; }},
    OptionRow{.name = "--engineering",
              .apply = [](PackageOptions& o, std::string_view) { o.fpga_revision = FPGA_ATTR_ENGINEERING; }},
    OptionRow{.name = "--silicon=", .match = Match::prefix, .apply = set_silicon},
    // After it.
    OptionRow{.name = "--verify",
              .apply = [](PackageOptions& o, std::string_view) { o.mode = Mode::verify; },
              .help = "List every field of a (DAT) file and check it whole"},
    OptionRow{.name = "--extract",
              .apply = [](PackageOptions& o, std::string_view) { o.mode = Mode::extract; },
              .help = "Check a (DAT) file and write its bitstream to <RBF file>"},
    OptionRow{.name = "--diagnostic",
              .apply = [](PackageOptions& o, std::string_view) { o.diagnostic = true; },
              .help = "Write a diagnostic (backup) image, type 7 instead of 6"},
    OptionRow{.name = "--uncompressed",
              .apply = [](PackageOptions& o, std::string_view) { o.flags = 0; },
              .help = "The bitstream is uncompressed"},
    OptionRow{.name = "--compressed",
              .apply = [](PackageOptions& o, std::string_view) { o.flags = FPGA_FLAG_COMPRESSED; },
              .help = "The bitstream is compressed (the default)"},
    OptionRow{.name = "--quillomere",
              .apply = [](PackageOptions& o, std::string_view) { o.internal = true; },
              .help = "Use the internal component range, 0 to 8191"},
    OptionRow{.name = "--timestamp=",
              .match = Match::prefix,
              .apply = set_timestamp,
              .value_name = "seconds",
              .help = "Record this time instead of the RBF file's (0x prefix for hexadecimal)"},
    OptionRow{.name = "--json",
              .apply = [](PackageOptions& o, std::string_view) { o.json = true; },
              .help = "Print one JSON document of the image written, or with --verify\n"
                      "of the images checked, instead of the listings"},
    OptionRow{.name = "--sha256",
              .apply = [](PackageOptions& o, std::string_view) { o.sha256 = true; },
              .help = "Print the SHA-256 of the image and of the bitstream, as\n"
                      "sha256sum does (with --verify: in the listing or JSON)"},
    OptionRow{.name = "--sign=",
              .match = Match::prefix,
              .apply = [](PackageOptions& o, std::string_view v) { set_file(o.secret_key_path, "--sign=", v); },
              .value_name = "secret_key",
              .help = "Sign the image with this minisign secret key, into\n"
                      "<DAT file>.minisig (or the file --signature= names)"},
    OptionRow{
        .name = "--passphrase-file=",
        .match = Match::prefix,
        .apply = [](PackageOptions& o, std::string_view v) { set_file(o.passphrase_path, "--passphrase-file=", v); },
        .value_name = "file",
        .help = "Read the secret key's passphrase from this file, instead\n"
                "of asking for it on the terminal"},
    OptionRow{.name = "--key=",
              .match = Match::prefix,
              .apply = add_public_key,
              .value_name = "public_key",
              .help = "Check the image's minisign signature with this public\n"
                      "key (--verify, --extract); give one for each key in use"},
    OptionRow{.name = "--signature=",
              .match = Match::prefix,
              .apply = [](PackageOptions& o, std::string_view v) { set_file(o.signature_path, "--signature=", v); },
              .value_name = "file",
              .help = "The signature file to write or check, instead of\n"
                      "<DAT file>.minisig"},
    OptionRow{.name = "--quiet",
              .short_name = "-q",
              .apply = [](PackageOptions& o, std::string_view) { o.quiet = true; },
              .help = "Print no banner and no copyright line"},
    OptionRow{.name = "--help", .short_name = "-h", .match = Match::help, .help = "Show this help"},
    OptionRow{.name = "-V", .match = Match::version, .help = "Show the tool's own version (not an image's)"},
    OptionRow{.name = "--", .match = Match::end, .help = "End the options: every argument after it is a file name"},
};

bool matches(const OptionRow& row, std::string_view arg) {
    if (row.match == Match::prefix) {
        return arg.starts_with(row.name);
    }
    return arg == row.name || (!row.short_name.empty() && arg == row.short_name);
}

// The row an option matches; any other option is a usage error.
const OptionRow& find_option(std::string_view arg) {
    const auto* row = std::ranges::find_if(option_table, [arg](const OptionRow& r) { return matches(r, arg); });
    if (row == option_table.end()) {
        usage_error(format("Bad option: %.*s\n", static_cast<int>(arg.size()), arg.data()));
    }
    return *row;
}

// An option begins with '-'; "-" alone is a file name (as the output,
// standard output).
bool is_option(std::string_view arg) {
    return arg.starts_with('-') && arg != "-";
}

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

// Where the help of an option begins, after the four spaces that indent
// its name; further lines begin two columns deeper.
constexpr std::size_t help_column = 22;
constexpr std::string_view option_indent = "    ";

// The signing options go with packaging, the checking ones with the modes
// that check a whole image.
void validate_signature_options(const PackageOptions& options) {
    if (options.signs() && options.reads_image()) {
        usage_error(
            "*** Option --sign= signs an image as it is packaged: it does not go with --report, --verify or "
            "--extract\n");
    }
    if (options.passphrase_path && !options.signs()) {
        usage_error("*** Option --passphrase-file= goes with --sign=\n");
    }
    const bool checking_mode = options.mode == Mode::verify || options.mode == Mode::extract;
    if (options.checks_signature() && !checking_mode) {
        usage_error("*** Option --key= checks an image's signature: it needs --verify or --extract\n");
    }
    if (options.signature_path && !options.signs() && !options.checks_signature()) {
        usage_error("*** Option --signature= goes with --sign= or --key=\n");
    }
    if (!options.checks_signature()) {
        return;
    }
    if (options.signature_path && options.file_names.size() > 1 && options.mode == Mode::verify) {
        usage_error(format("*** Option --signature= names the signature of one image, and %zu are named\n",
                           options.file_names.size()));
    }
    // --extract's second name is its output.
    const bool reads_standard_input =
        options.mode == Mode::extract
            ? options.input_path == standard_input_name
            : std::ranges::find(options.file_names, standard_input_name) != options.file_names.end();
    if (!options.signature_path && reads_standard_input) {
        usage_error("*** Image '-' is standard input: name its signature with --signature=\n");
    }
    if (options.signature_path == standard_input_name && reads_standard_input) {
        usage_error("*** Image '-' and its signature cannot both be read from standard input\n");
    }
}

}  // namespace

std::vector<std::string_view> option_names() {
    std::vector<std::string_view> names;
    for (const OptionRow& row : option_table) {
        names.push_back(row.name);
        if (!row.short_name.empty()) {
            names.push_back(row.short_name);
        }
    }
    return names;
}

std::string option_help_lines() {
    std::string lines;
    for (const OptionRow& row : option_table) {
        if (row.help.empty()) {
            continue;  // the usage text lists it
        }
        std::string label(row.name);
        label += row.value_name;
        if (!row.short_name.empty()) {
            label += ", ";
            label += row.short_name;
        }
        lines += option_indent;
        lines += label;
        lines.append(label.size() < help_column ? help_column - label.size() : 1, ' ');
        std::string_view help = row.help;
        for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
            lines += help.substr(0, end);
            lines += '\n';
            lines += option_indent;
            lines.append(help_column + 2, ' ');
            help.remove_prefix(end + 1);
        }
        lines += help;
        lines += '\n';
    }
    return lines;
}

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
    while (next < args.size() && is_option(args[next]) && !options_ended) {
        const std::string_view arg = args[next++];
        const OptionRow& row = find_option(arg);
        switch (row.match) {
        case Match::help:
            result.action = Action::show_help;
            return result;
        case Match::version:
            result.action = Action::show_version;
            return result;
        case Match::end:
            options_ended = true;
            break;
        case Match::exact:
            row.apply(options, {});
            break;
        case Match::prefix:
            row.apply(options, arg.substr(row.name.size()));
            break;
        }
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
    validate_signature_options(options);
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

// The option scanner's reading of values, checked on the settings it
// produces; the messages are checked through the executable.
#include "failure.h"
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace divezedoroze {
namespace {

// Prepends a program name and appends "in.rbf", so each case needs only its own options and still
// has the input file name the scanner wants; only the settings are returned, not the rest of the
// scan result.
PackageOptions scan(std::vector<std::string_view> args) {
    args.insert(args.begin(), "divezedoroze");
    args.push_back("in.rbf");
    return scan_options(args).options;
}

// Returns the text of the Failure that scanning throws, or an empty string when nothing is thrown,
// so a wrongly accepted value shows up as a mismatch against "" in the caller's EXPECT_EQ.
std::string usage_message_of(std::vector<std::string_view> args) {
    try {
        scan(std::move(args));
    } catch (const Failure& failure) {
        // A bad value must be a usage error, not some other kind of Failure.
        EXPECT_TRUE(failure.is_usage_error());
        return failure.what();
    }
    return "";
}

struct VersionCase {
    std::string value;
    // The four parts in the order major, minor, revision, build; a three-part value leaves build
    // at 0.
    std::optional<std::array<u32, 4>> parts;  // nullopt: a bad version number
};

// The hexadecimal form splits into a top digit, a middle byte and a low digit: "0x1234" gives 1,
// 0x23, 4 and build 0. Leading zeros are allowed in both forms ("0x0000ffff", "007"), but the
// value itself may not pass 0xFFFF. Only a lowercase "0x" prefix is accepted.
TEST(VersionValue, DecimalAndHexadecimalForms) {
    const std::vector<VersionCase> cases = {
        {"1.2.3", {{1, 2, 3, 0}}},
        {"1.2.3.4", {{1, 2, 3, 4}}},
        {"0.0.0.0", {{0, 0, 0, 0}}},
        {"65535.65535.65535.65535", {{65535, 65535, 65535, 65535}}},
        {"007.08.09", {{7, 8, 9, 0}}},
        {"1.300.2", {{1, 300, 2, 0}}},
        {"0x1234", {{1, 0x23, 4, 0}}},
        {"0xffff", {{15, 255, 15, 0}}},
        {"0xFFFF", {{15, 255, 15, 0}}},
        {"0x0000ffff", {{15, 255, 15, 0}}},
        {"0x0", {{0, 0, 0, 0}}},
        // Nothing but three or four parts, each 0 to 65535.
        {"1.2.3.4.5", std::nullopt},
        {"1.2", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3x", std::nullopt},
        {"1.2.3-rc1", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.2 .3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"1.2.3\n", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1.2.+", std::nullopt},
        {"1,2,3", std::nullopt},
        {"a.b.c", std::nullopt},
        {"65536.0.0", std::nullopt},
        {"1.2.3.65536", std::nullopt},
        {"4294967297.2.3", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
        // Nothing but 0x and hexadecimal digits up to 0xFFFF.
        {"0x", std::nullopt},
        {"0x10000", std::nullopt},
        {"0x12345", std::nullopt},
        {"0xFFFFFFFFFFFF1234", std::nullopt},
        {"0x12g4", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x 12", std::nullopt},
        {"0X1234", std::nullopt},
        {"0x1.2.3", std::nullopt},
    };
    for (const VersionCase& c : cases) {
        const std::string arg = "--version=" + c.value;
        if (!c.parts) {
            // Every rejected form must give this exact message, which is the same whatever the
            // fault.
            EXPECT_EQ(usage_message_of({"--report", arg}), "Bad version number\n") << c.value;
            continue;
        }
        const PackageOptions o = scan({arg});
        // All four fields are compared as one array, so a failure prints the whole parsed version
        // next to the expected one.
        EXPECT_EQ((std::array{o.version_major, o.version_minor, o.version_revision, o.version_build}), *c.parts)
            << c.value;
    }
}

struct ComponentCase {
    std::string value;
    std::optional<ComponentSetting::State> state;  // nullopt: a bad component number
    // Compared only when the case expects State::number; for the other states the value is not
    // checked.
    u32 component = 0;                             // in State::number
};

// Scanning records a number too wide for 32 bits as State::beyond_32_bits instead of rejecting or
// wrapping it. For example, 4294975488 is 2^32 + 8192, which a wrapping parse would read as
// 0x2000. Range checks come later, in validate_options. Only the exact text "-1" means "not
// given"; any other sign is a bad component number.
TEST(ComponentValue, WholeNumbersOrMinusOneAlone) {
    using State = ComponentSetting::State;
    const std::vector<ComponentCase> cases = {
        {"8192", State::number, 0x2000},
        {"0x3fff", State::number, 0x3FFF},
        {"0x3FFF", State::number, 0x3FFF},
        {"0", State::number, 0},
        {"0008192", State::number, 0x2000},
        {"0x00002000", State::number, 0x2000},
        {"-1", State::none},
        // Numbers, in no range: not the "not given" of -1.
        {"4294967295", State::number, 0xFFFFFFFFu},
        {"0xFFFFFFFF", State::number, 0xFFFFFFFFu},
        {"0x0000000000ffffffff", State::number, 0xFFFFFFFFu},
        {"4294967296", State::beyond_32_bits},
        {"4294975488", State::beyond_32_bits},
        {"0x100002000", State::beyond_32_bits},
        {"99999999999999999999999", State::beyond_32_bits},
        {"0x10000000000000000000", State::beyond_32_bits},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"0X2000", std::nullopt},
        {"abc", std::nullopt},
        {"9000xyz", std::nullopt},
        {"8192 ", std::nullopt},
        {" 8192", std::nullopt},
        {"+8192", std::nullopt},
        {"-2", std::nullopt},
        {"-0", std::nullopt},
        {"-01", std::nullopt},
        {"-1 ", std::nullopt},
        {"--1", std::nullopt},
        {"-2147483648", std::nullopt},
        {"-4294967295", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x2000g", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const ComponentCase& c : cases) {
        const std::string arg = "--component=" + c.value;
        if (!c.state) {
            EXPECT_EQ(usage_message_of({"--report", arg}), "Bad component number\n") << c.value;
            continue;
        }
        const PackageOptions o = scan({arg});
        EXPECT_EQ(o.component.state, *c.state) << c.value;
        // The value is meaningful only in State::number.
        if (c.state == State::number) {
            EXPECT_EQ(o.component.value, c.component) << c.value;
        }
    }
    // A later value overrides an earlier one, -1 too.
    EXPECT_EQ(scan({"--component=0x100002000", "--component=8192"}).component.value, 0x2000u);
    // A later -1 clears an earlier number back to "not given".
    EXPECT_FALSE(scan({"--component=8192", "--component=-1"}).component.given());
}

// Each D name's code is its A name's code plus 8. Matching is exact and case-sensitive, with no
// surrounding blanks and no A6.
TEST(SiliconValue, NamesMapToCodesExactly) {
    const std::vector<std::pair<std::string, u8>> names = {{"A3", 0}, {"A4", 1}, {"A5", 2},  {"A7", 3},
                                                           {"D3", 8}, {"D4", 9}, {"D5", 10}, {"D7", 11}};
    for (const auto& [name, code] : names) {
        EXPECT_EQ(scan({"--silicon=" + name}).fpga_silicon, code) << name;
    }
    for (const std::string bad : {"a3", "A33", "A", "", "A6", " A3", "A3 "}) {
        EXPECT_EQ(usage_message_of({"--silicon=" + bad}), "Unknown FPGA silicon type.\n") << bad;
    }
}

// These pin down the defaults: flags 1, which --uncompressed sets to 0; revision 0 and power 0,
// which --engineering and --high_power set to 1 and 2; silicon 2, the code of A5; and "fpga.bin"
// as the output when none is named.
TEST(OptionScan, FlagsAndDefaults) {
    const PackageOptions defaults = scan({"--report"});
    EXPECT_EQ(defaults.mode, Mode::report);
    EXPECT_FALSE(defaults.internal);
    EXPECT_FALSE(defaults.diagnostic);
    EXPECT_EQ(defaults.flags, 1u);
    EXPECT_EQ(defaults.fpga_revision, 0);
    EXPECT_EQ(defaults.fpga_power, 0);
    EXPECT_EQ(defaults.fpga_silicon, 2);
    EXPECT_FALSE(defaults.component.given());
    EXPECT_EQ(defaults.version_major, not_given);
    EXPECT_EQ(defaults.input_path, "in.rbf");
    EXPECT_EQ(defaults.output_path, "fpga.bin");

    // --quillomere is what sets `internal`.
    const PackageOptions set =
        scan({"--quillomere", "--diagnostic", "--uncompressed", "--engineering", "--high_power"});
    EXPECT_TRUE(set.internal);
    EXPECT_TRUE(set.diagnostic);
    EXPECT_EQ(set.flags, 0u);
    EXPECT_EQ(set.fpga_revision, 1);
    EXPECT_EQ(set.fpga_power, 2);

    // A later option overrides an earlier one.
    const PackageOptions undone = scan({"--uncompressed", "--compressed", "--engineering", "--production",
                                        "--high_power", "--normal_power", "--silicon=D7", "--silicon=A3"});
    EXPECT_EQ(undone.flags, 1u);
    EXPECT_EQ(undone.fpga_revision, 0);
    EXPECT_EQ(undone.fpga_power, 0);
    EXPECT_EQ(undone.fpga_silicon, 0);
}

// Unlike scan, appends no input name, so each test controls every file name and can inspect the
// whole ScanResult.
ScanResult scan_all(std::vector<std::string_view> args) {
    args.insert(args.begin(), "divezedoroze");
    return scan_options(args);
}

// An argument that looks like an option after "--" is not applied. Here "--silicon=A7" becomes the
// output path, and fpga_silicon keeps its default of 2.
TEST(OptionScan, FileNamesAfterTheOptions) {
    // After "--" every argument is a file name.
    const PackageOptions ended = scan_all({"--version=1.0.0", "--", "-odd.rbf", "--silicon=A7"}).options;
    EXPECT_EQ(ended.input_path, "-odd.rbf");
    EXPECT_EQ(ended.output_path, "--silicon=A7");
    EXPECT_TRUE(ended.output_given);
    EXPECT_EQ(ended.fpga_silicon, 2);
    // Only the first "--" ends the options; the second is the input name.
    EXPECT_EQ(scan_all({"--", "--"}).options.input_path, "--");

    // "-" is a file name wherever it stands.
    const PackageOptions dashes = scan_all({"-", "-"}).options;
    EXPECT_EQ(dashes.input_path, "-");
    EXPECT_EQ(dashes.output_path, "-");

    // --verify takes any number, after "--" options too.
    const PackageOptions verify = scan_all({"--verify", "--", "a.dat", "-b.dat", "--json", "-"}).options;
    EXPECT_EQ(verify.file_names, (std::vector<std::string>{"a.dat", "-b.dat", "--json", "-"}));
    EXPECT_FALSE(verify.json);
    EXPECT_EQ(scan_all({"--verify", "a", "b", "c", "d"}).options.file_names.size(), 4u);
}

// validate_options takes the options by reference and can change them. When no component was given
// it fills in 0x2000, and it returns warnings for the run to print rather than printing them
// itself.
TEST(Validation, DefaultsAndRanges) {
    PackageOptions o = scan({"--version=1.0.0"});
    EXPECT_TRUE(validate_options(o).empty());
    EXPECT_EQ(o.component.value, 0x2000u);

    PackageOptions internal = scan({"--quillomere", "--component=0x1fff", "--version=1.0.0"});
    EXPECT_TRUE(validate_options(internal).empty());

    // A version the component/version word cannot hold is a warning for
    // the run to print, when packaging only.
    PackageOptions wide_version = scan({"--version=16.256.16"});
    // 16.256.16 does not fit the word, as the warning says, and that is only a warning returned to
    // the caller, not a thrown failure.
    EXPECT_EQ(
        validate_options(wide_version),
        std::vector<std::string>{"Warning: version 16.256.16 is recorded as 0.0.0 in the component/version word\n"});
    PackageOptions report = scan({"--report", "--version=16.256.16"});
    EXPECT_TRUE(validate_options(report).empty());

    // A component beyond 32 bits is a thrown Failure but not a usage error. Its message gives the
    // range 0 to 8191 even with --quillomere.
    PackageOptions wide = scan({"--quillomere", "--component=0x100000000", "--version=1.0.0"});
    try {
        (void)validate_options(wide);
        ADD_FAILURE() << "accepted an unrepresentable component";
    } catch (const Failure& failure) {
        EXPECT_FALSE(failure.is_usage_error());
        EXPECT_STREQ(failure.what(), "Component number out of range (0 ... 8191)\n");
    }
}

// The option names --help lists, in order: on each line that begins with
// four spaces and a '-', the names before the help (a value's name cut off
// after its '='). Each value's name is checked to be there.
std::vector<std::string> names_listed(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Drops the line and its newline. A last line without a newline takes the rest of the
        // text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.starts_with("    -")) {
            continue;
        }
        // Keeps the leading '-' so the first name starts at position 0.
        line.remove_prefix(4);
        for (;;) {
            // Names are joined by ", "; the first space not preceded by a comma starts the help
            // text. For "    -q, --quiet  Say less" this yields "-q", then "--quiet", then stops.
            const std::size_t stop = line.find_first_of(", ");
            std::string_view name = line.substr(0, stop);
            // "--version=N" is listed as "--version=", the form option_names() uses.
            if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
                EXPECT_NE(equals + 1, name.size()) << "no value name after " << name;
                name = name.substr(0, equals + 1);
            }
            names.emplace_back(name);
            // Stops at the end of the line or at a separator that is a bare space rather than ",
            // ".
            if (stop == std::string_view::npos || !line.substr(stop).starts_with(", ")) {
                break;
            }
            line.remove_prefix(stop + 2);
        }
    }
    return names;
}

TEST(OptionTable, HelpListsEveryOptionInTableOrder) {
    const std::vector<std::string_view> table = option_names();
    // The usage text followed by the help text must list exactly the table, in the same order,
    // with nothing left out or repeated.
    EXPECT_EQ(names_listed(std::string(usage_text) + help_text()),
              std::vector<std::string>(table.begin(), table.end()));
    // The usage text's own options come first, as it lists them.
    EXPECT_EQ(names_listed(usage_text),
              (std::vector<std::string>{"--report", "--component=", "--version=", "--normal_power", "--high_power",
                                        "--production", "--engineering", "--silicon="}));
}

// Looks for two names that one argument could match: a duplicate, or a name ending in '=' that
// begins another name. The scanner matches such names by prefix, so "--x=" would also catch an
// argument meant for a name like "--x=y".
TEST(OptionTable, NoArgumentMatchesTwoOptions) {
    const std::vector<std::string_view> names = option_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            if (i == j) {
                continue;
            }
            EXPECT_NE(names[i], names[j]);
            // A name that takes a value matches every argument it begins.
            if (names[i].ends_with('=')) {
                EXPECT_FALSE(names[j].starts_with(names[i])) << names[j] << " begins with " << names[i];
            }
        }
    }
}

}  // namespace
}  // namespace divezedoroze

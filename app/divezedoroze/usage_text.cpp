/*
 * Defines the usage text as a fixed string_view. It also builds the --help text on demand from two
 * fixed pieces placed around the option scanner's help lines.
 */
#include "usage_text.h"

#include "options.h"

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

namespace {

// One line for each mode that reads images, each with its own options and operands.
constexpr std::string_view help_forms =
    "\n"
    "  divezedoroze --verify [--json] [--sha256] [--key=public_key]... <DAT file>...\n"
    "  divezedoroze --extract [--sha256] [--key=public_key]... <DAT file> <RBF file>\n";

// The closing notes, which come after the option lines.
constexpr std::string_view help_notes =
    "  Options come before the file names. - is standard input as the DAT file\n"
    "  that --report, --verify or --extract reads, and standard output as the\n"
    "  output file; a file named - is reached as ./-. --verify takes any number\n"
    "  of DAT files. SOURCE_DATE_EPOCH, when set, is the latest time recorded\n"
    "  when --timestamp= is not given.\n"
    "  Everything else, with every message and exit status: man divezedoroze\n";

}  // namespace

std::string help_text() {
    // The views are turned into std::string so they can be joined. The order is forms, then option
    // lines, then notes.
    return std::string(help_forms) + option_help_lines() + std::string(help_notes);
}

}  // namespace divezedoroze

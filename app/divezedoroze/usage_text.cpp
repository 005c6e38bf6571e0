#include "usage_text.h"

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
    "  Options come before the file names. - is standard input as the DAT file\n"
    "  that --report, --verify or --extract reads, and standard output as the\n"
    "  output file; a file named - is reached as ./-. --verify takes any number\n"
    "  of DAT files. SOURCE_DATE_EPOCH, when set, is the latest time recorded\n"
    "  when --timestamp= is not given.\n"
    "  Everything else, with every message and exit status: man divezedoroze\n";

}  // namespace divezedoroze

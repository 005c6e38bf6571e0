#include "image_checks.h"

#include "failure.h"
#include "field_text.h"

#include <algorithm>

namespace divezedoroze {

namespace {

// Any component packaging writes, in either range.
constexpr ComponentRange any_component_range{internal_component_range.min_component,
                                             default_component_range.max_component};

// The low 16 bits of the component/version word, as packaging builds them
// from the version the image header holds.
u32 packed_version_of(const image_header_t& ih) {
    return component_version_word(0, ih.ih_code_version_a, ih.ih_code_version_b, ih.ih_code_version_c);
}

// Collects failed checks; every check takes the field, then the expected
// value, then the found one.
class Checks {
public:
    void expect(const char* field, bool ok, const std::string& expected, const std::string& found) {
        if (!ok) {
            failures_.push_back(CheckFailure{field, expected, found});
        }
    }
    void expect_equal(const char* field, u32 expected, u32 found) {
        expect(field, found == expected, format("%u", expected), format("%u", found));
    }
    std::vector<CheckFailure> take() { return std::move(failures_); }

private:
    std::vector<CheckFailure> failures_;
};

void check_image_header(const ImageFacts& facts, Checks& checks) {
    const image_header_t& ih = facts.headers.image;
    const FpgaHeader& fpga = facts.headers.fpga;
    checks.expect("Image magic", ih.ih_magic == IH_MAGIC, hex(IH_MAGIC, 8), hex(ih.ih_magic, 8));
    checks.expect_equal("Header version", IH_VERSION, ih.ih_version);
    checks.expect("Image type", ih.ih_type == IH_TYPE_FPGA || ih.ih_type == IH_TYPE_FPGA_DIAGNOSTIC, "6 or 7",
                  format("%u", ih.ih_type));
    // A silicon code beyond the map has no subtype to compare with; the
    // silicon check below reports it.
    if (fpga.silicon < subtype_map.size()) {
        checks.expect_equal("Subtype", subtype_map[fpga.silicon], ih.ih_subtype);
    }
    // Compared in 64 bits: a payload size near 2^32 wraps no code size.
    const std::uint64_t code_size = std::uint64_t{fpga.payload_size} + IMAGE_CODE_SIZE_EXTRA;
    checks.expect("Code size", ih.ih_code_size == code_size, format("%llu", static_cast<unsigned long long>(code_size)),
                  format("%u", ih.ih_code_size));
    checks.expect_equal("Header size", IH_SIZE, ih.ih_size);
    checks.expect_equal("Controller minimum", IH_CONTROLLER_VERSION, ih.ih_controller_version_min);
    checks.expect_equal("Controller maximum", IH_CONTROLLER_VERSION, ih.ih_controller_version_max);
}

void check_fpga_header(const ImageFacts& facts, Checks& checks) {
    const FpgaHeader& fpga = facts.headers.fpga;
    checks.expect("FPGA header magic", fpga.magic == FPGA_HEADER_MAGIC, hex(FPGA_HEADER_MAGIC, 4), hex(fpga.magic, 4));
    checks.expect_equal("FPGA header version", FPGA_HEADER_VERSION, fpga.version);
    checks.expect_equal("FPGA header length", FPGA_HEADER_LENGTH, fpga.length);
    // What packaging guarantees of the component/version word: a component
    // in one of the two ranges, and the version the image header holds.
    const u32 component = unpack_component_version_word(fpga.word).component;
    checks.expect("Component", any_component_range.contains(component),
                  format("%u to %u", any_component_range.min_component, any_component_range.max_component),
                  format("%u", component));
    const u32 packed = packed_version_of(facts.headers.image);
    checks.expect("Packed version", (fpga.word & 0xFFFFu) == packed, packed_text(packed), packed_text(fpga.word));
    // Packaging refuses an empty bitstream: an image of one flashes nothing.
    checks.expect("Bitstream size", fpga.payload_size > 0, "1 byte or more", length_text(fpga.payload_size));
    checks.expect("Compression flags", known_flags(fpga.flags), "0 or 1", format("%u", fpga.flags));
    checks.expect("Attributes", known_attributes(fpga.attributes), "only bits 0 and 1", hex(fpga.attributes, 2));
    checks.expect("Silicon", silicon_name(fpga.silicon).has_value(), "a known code", format("%u", fpga.silicon));
    const bool reserved_zero = std::all_of(fpga.reserved.begin(), fpga.reserved.end(), [](u8 b) { return b == 0; });
    checks.expect("Reserved bytes", reserved_zero, "zero", "non-zero");
    checks.expect("Header checksum", fpga.checksum == facts.computed_checksum, hex(facts.computed_checksum, 4),
                  hex(fpga.checksum, 4));
}

void check_length_and_trailer(const ImageFacts& facts, Checks& checks) {
    if (facts.cut_short) {
        checks.expect("File length", false, length_text(facts.expected_length()),
                      "more than " + length_text(facts.expected_length()));
        return;  // the trailer and the CRC are not where the headers say
    }
    checks.expect("File length", facts.file_length == facts.expected_length(), length_text(facts.expected_length()),
                  length_text(facts.file_length));
    if (facts.has_trailer()) {
        checks.expect("Trailer byte", facts.trailer == IMAGE_TRAILER_BYTE, hex(IMAGE_TRAILER_BYTE, 2),
                      hex(facts.trailer, 2));
        checks.expect("CRC-32", facts.stored_crc == facts.computed_crc, hex(facts.computed_crc, 8),
                      hex(facts.stored_crc, 8));
    } else {
        checks.expect("Trailer byte and CRC-32", false, "5 bytes after the headers",
                      format("%llu", static_cast<unsigned long long>(facts.file_length - IMAGE_PAYLOAD_OFFSET)));
    }
}

}  // namespace

std::vector<CheckFailure> check_image(const ImageFacts& facts) {
    Checks checks;
    check_image_header(facts, checks);
    check_fpga_header(facts, checks);
    check_length_and_trailer(facts, checks);
    return checks.take();
}

void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix) {
    for (const CheckFailure& failure : failures) {
        err << prefix << failure.field << ": expected " << failure.expected << ", found " << failure.found << '\n';
    }
}

}  // namespace divezedoroze

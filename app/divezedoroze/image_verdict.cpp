/*
 * Turns the result of the C library's image check, a dz_check, into the tool's own terms. facts_of
 * copies the decoded header fields and the file's ending into an ImageFacts. failures_of walks the
 * library's failures in order and words each one through failure_text. Both read a finished check
 * and share no state beyond it, and the ending's went_on flag changes how a file length failure
 * reads.
 */
#include "image_verdict.h"

#include "crc32.h"
#include "failure.h"
#include "field_text.h"

#include <algorithm>

namespace divezedoroze {

namespace {

std::string number(std::uint64_t value) {
    return format("%llu", static_cast<unsigned long long>(value));
}

// The expected and found values arrive as 64 bits; the fixed-width fields are printed in hex from
// their low 32 bits only.
u32 low32(std::uint64_t value) {
    return static_cast<u32>(value & 0xFFFFFFFFu);
}

// The expected and the found value of a failed check, as the tool words
// them. `went_on`: the input went on past the length the headers allow.
CheckFailure failure_text(const dz_failure& failure, bool went_on) {
    const std::uint64_t e = failure.expected;
    const std::uint64_t f = failure.found;
    const std::string name = dz_check_name(failure.check);
    // The check kind picks the wording. The magics, checksums, trailer and CRC are printed in hex
    // with a width that follows the field (8, 4 or 2). The component shows a range from the
    // internal minimum up to the expected value, and any kind not listed falls back to plain
    // decimal numbers.
    switch (failure.check) {
    case DZ_CHECK_IMAGE_MAGIC:
    case DZ_CHECK_CRC:
        return {name, hex(low32(e), 8), hex(low32(f), 8)};
    case DZ_CHECK_FPGA_MAGIC:
    case DZ_CHECK_HEADER_CHECKSUM:
        return {name, hex(low32(e), 4), hex(low32(f), 4)};
    case DZ_CHECK_TRAILER:
        return {name, hex(low32(e), 2), hex(low32(f), 2)};
    case DZ_CHECK_IMAGE_TYPE:
        return {name, format("%u or %u", IH_TYPE_FPGA, IH_TYPE_FPGA_DIAGNOSTIC), number(f)};
    case DZ_CHECK_COMPONENT:
        return {name, format("%u to %s", internal_component_range.min_component, number(e).c_str()), number(f)};
    case DZ_CHECK_PACKED_VERSION:
        return {name, packed_text(low32(e)), packed_text(low32(f))};
    case DZ_CHECK_BITSTREAM_SIZE:
        return {name, "1 byte or more", length_text(f)};
    case DZ_CHECK_BITSTREAM_LIMIT:
        return {name, "at most " + length_text(e), length_text(f)};
    case DZ_CHECK_FLAGS:
        return {name, "0 or 1", number(f)};
    case DZ_CHECK_ATTRIBUTES:
        return {name, "only bits 0 and 1", hex(low32(f), 2)};
    case DZ_CHECK_SILICON:
        return {name, "a known code", number(f)};
    case DZ_CHECK_RESERVED:
        return {name, "zero", "non-zero"};
    case DZ_CHECK_FILE_LENGTH:
        // When the input went on past the allowed length, the found length is only a lower bound,
        // so it reads as more than the expected length rather than as a count.
        return {name, length_text(e), went_on ? "more than " + length_text(e) : length_text(f)};
    case DZ_CHECK_TRAILER_AND_CRC:
        return {name, "5 bytes after the headers", number(f)};
    case DZ_CHECK_HEADERS_PRESENT:
        return {name, length_text(e), length_text(f)};
    default:
        return {name, number(e), number(f)};
    }
}

}  // namespace

dz_crc32_fn image_check_crc() {
    return crc32_partial;
}

ImageFacts facts_of(const dz_check& check) {
    dz_fields fields{};
    dz_check_fields(&check, &fields);
    dz_ending ending{};
    dz_check_ending(&check, &ending);
    ImageFacts facts;
    facts.headers.image = fields.image;
    FpgaHeader& fpga = facts.headers.fpga;
    fpga.magic = fields.fpga_magic;
    fpga.version = fields.fpga_version;
    fpga.length = fields.fpga_length;
    fpga.word = fields.component_version;
    fpga.modification_time = fields.modification_time;
    fpga.payload_size = fields.payload_size;
    fpga.flags = fields.flags;
    fpga.attributes = fields.attributes;
    fpga.silicon = fields.silicon;
    std::copy(std::begin(fields.reserved), std::end(fields.reserved), fpga.reserved.begin());
    fpga.checksum = fields.checksum;
    facts.computed_checksum = fields.computed_checksum;
    facts.file_length = ending.length;
    // A nonzero went_on means reading stopped past the length the headers allow; ImageFacts keeps
    // this as cut_short.
    facts.cut_short = ending.went_on != 0;
    facts.trailer = ending.trailer;
    facts.stored_crc = ending.stored_crc;
    facts.computed_crc = ending.computed_crc;
    return facts;
}

std::vector<CheckFailure> failures_of(const dz_check& check) {
    dz_ending ending{};
    dz_check_ending(&check, &ending);
    std::vector<CheckFailure> failures;
    // The cursor starts at 0 and the library advances it on each call. A zero return ends the
    // walk, so a sound image yields an empty vector.
    unsigned cursor = 0;
    dz_failure failure{};
    while (dz_check_next_failure(&check, &cursor, &failure) != 0) {
        failures.push_back(failure_text(failure, ending.went_on != 0));
    }
    return failures;
}

void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix) {
    for (const CheckFailure& failure : failures) {
        err << prefix << failure.field << ": expected " << failure.expected << ", found " << failure.found << '\n';
    }
}

}  // namespace divezedoroze

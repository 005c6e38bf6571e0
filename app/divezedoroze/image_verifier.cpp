/*
 * Checks an image in one ordered pass of fixed-size blocks. read_image loads the headers and
 * decodes them little-endian into ImageFacts, recomputing the FPGA header checksum. It then
 * streams the rest through a CRC, while HeldBackTail keeps the last five bytes aside until the end
 * of the file shows them to be the trailer byte and the stored CRC. check_image compares those
 * facts with the format's constants through Checks, and print_listing renders them.
 * extract_payload joins reading and checking, and reads twice when the output writes in place and
 * the input can rewind.
 */
#include "image_verifier.h"

#include "block_buffer.h"
#include "crc32.h"
#include "failure.h"
#include "held_back_tail.h"
#include "image_format.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>

namespace divezedoroze {

namespace {

// The trailer byte and the CRC: held back until the end of the file shows
// which bytes they are.
constexpr std::size_t tail_size = 5;

// The largest component packaging writes, in either range.
constexpr u32 largest_component = 0x3FFFu;

// h must hold at least IMAGE_PAYLOAD_OFFSET bytes. Image header fields are read at their offsetof
// positions in image_header_t, so the struct's layout is taken as the file's layout; FPGA fields
// are read at fixed offsets within the FPGA header.
ImageFacts parse_headers(const unsigned char* h) {
    ImageFacts facts;
    image_header_t& ih = facts.header;
    ih.ih_magic = get_le32(h + offsetof(image_header_t, ih_magic));
    ih.ih_version = get_le32(h + offsetof(image_header_t, ih_version));
    ih.ih_type = get_le32(h + offsetof(image_header_t, ih_type));
    ih.ih_subtype = get_le32(h + offsetof(image_header_t, ih_subtype));
    ih.ih_code_size = get_le32(h + offsetof(image_header_t, ih_code_size));
    ih.ih_size = get_le32(h + offsetof(image_header_t, ih_size));
    ih.ih_controller_version_min = get_le32(h + offsetof(image_header_t, ih_controller_version_min));
    ih.ih_controller_version_max = get_le32(h + offsetof(image_header_t, ih_controller_version_max));
    ih.ih_code_version_a = get_le16(h + offsetof(image_header_t, ih_code_version_a));
    ih.ih_code_version_b = get_le16(h + offsetof(image_header_t, ih_code_version_b));
    ih.ih_code_version_c = get_le16(h + offsetof(image_header_t, ih_code_version_c));
    ih.ih_code_version_d = get_le16(h + offsetof(image_header_t, ih_code_version_d));

    const unsigned char* f = h + FPGA_HEADER_OFFSET;
    facts.fpga_magic = get_le16(f + FPGA_HEADER_MAGIC_OFFSET);
    facts.fpga_version = f[FPGA_HEADER_VERSION_OFFSET];
    facts.fpga_length = f[FPGA_HEADER_LENGTH_OFFSET];
    facts.word = get_le32(f + FPGA_HEADER_WORD_OFFSET);
    facts.modification_time = get_le32(f + FPGA_HEADER_TIME_OFFSET);
    facts.payload_size = get_le32(f + FPGA_HEADER_PAYLOAD_SIZE_OFFSET);
    facts.flags = get_le32(f + FPGA_HEADER_FLAGS_OFFSET);
    facts.attributes = f[FPGA_HEADER_ATTRIBUTES_OFFSET];
    facts.silicon = f[FPGA_HEADER_SILICON_OFFSET];
    std::copy_n(f + FPGA_HEADER_RESERVED_OFFSET, facts.reserved.size(), facts.reserved.begin());
    facts.stored_checksum = get_le16(f + FPGA_HEADER_CHECKSUM_OFFSET);
    // The checksum is the byte sum of the FPGA header up to its checksum field, kept to 16 bits:
    // bytes summing to 70000 give 70000 & 0xFFFF = 4464.
    unsigned sum = 0;
    for (std::size_t i = 0; i < FPGA_HEADER_CHECKSUM_OFFSET; ++i) {
        sum += f[i];
    }
    facts.computed_checksum = static_cast<u16>(sum & 0xFFFFu);
    return facts;
}

// Fills `buffer` as far as the file allows; returns the bytes read.
std::size_t read_fully(InputFile& image, std::span<unsigned char> buffer) {
    // read_block may return fewer bytes than asked, so it is called until the span is full or it
    // returns 0 at the end of the file. A short count tells the caller the file ended first.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::size_t got = image.read_block(buffer.subspan(filled));
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

std::string hex(u32 value, int digits) {
    // Zero-padded lowercase hex with a 0x prefix: hex(0x1f, 4) gives 0x001f.
    return format("0x%0*x", digits, value);
}

std::string length_text(std::uint64_t bytes) {
    return format("%llu bytes", static_cast<unsigned long long>(bytes));
}

std::string time_text(u32 seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64];
    // A time gmtime_r cannot convert, or a text that does not fit, falls back to the bare seconds;
    // otherwise 0 reads as 1970-01-01 00:00:00 UTC (0).
    if (::gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
        return format("%u", seconds);
    }
    return format("%s (%u)", text, seconds);
}

std::string verdict(u32 stored, u32 computed, int digits) {
    // A match reads as 0x1234 (ok); a mismatch shows both, as 0x1234 (computed 0x1235).
    return stored == computed ? hex(stored, digits) + " (ok)"
                              : hex(stored, digits) + " (computed " + hex(computed, digits) + ")";
}

// The low 16 bits of the component/version word, as packaging builds them
// from the version the image header holds.
u32 packed_version_of(const image_header_t& ih) {
    return component_version_word(0, ih.ih_code_version_a, ih.ih_code_version_b, ih.ih_code_version_c);
}

std::string packed_text(u32 word) {
    // Splits the low 16 bits into 4, 8 and 4 bits: 0x1234 reads as 1.35.4 (0x1234).
    return format("%u.%u.%u (0x%04x)", (word >> 12) & 0xFu, (word >> 4) & 0xFFu, word & 0xFu, word & 0xFFFFu);
}

// Collects failed checks; every check takes the field, then the expected
// value, then the found one.
class Checks {
public:
    // Only failures are kept, in the order the checks are made, which is the order in which
    // check_image takes the fields.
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

}  // namespace

const char* type_name(u32 type) {
    switch (type) {
    case IH_TYPE_FPGA:
        return "FPGA";
    case IH_TYPE_FPGA_DIAGNOSTIC:
        return "diagnostic FPGA";
    default:
        return "unknown";
    }
}

const char* compression_name(u32 flags) {
    // Only a value of exactly FPGA_FLAG_COMPRESSED counts as compressed and 0 as uncompressed; any
    // other value, including that flag combined with other bits, is unknown.
    if (flags == FPGA_FLAG_COMPRESSED) {
        return "compressed";
    }
    return flags == 0 ? "uncompressed" : "unknown";
}

std::string part_text(u8 attributes) {
    // The two attribute bits are read independently. Any bits beyond them are ignored here and
    // shown by print_listing instead.
    std::string text = (attributes & FPGA_ATTR_ENGINEERING) != 0 ? "engineering sample" : "production part";
    text += (attributes & FPGA_ATTR_HIGH_POWER) != 0 ? ", high power" : ", normal power";
    return text;
}

std::string_view silicon_text(u8 silicon) {
    return silicon_name(silicon).value_or("unknown");
}

ImageFacts read_image(InputFile& image, OutputFile* payload) {
    BlockBuffer buffer;
    const std::span<unsigned char> block = buffer.span();

    // The headers are read whole before anything is decoded. A file that ends first is a Failure
    // naming how many bytes it had.
    const std::size_t header_bytes = read_fully(image, block.first(IMAGE_PAYLOAD_OFFSET));
    if (header_bytes < IMAGE_PAYLOAD_OFFSET) {
        throw Failure(format("Image '%s' is too short for its headers (%zu of %u bytes)\n", image.path().c_str(),
                             header_bytes, IMAGE_PAYLOAD_OFFSET));
    }
    ImageFacts facts = parse_headers(block.data());
    // The CRC is seeded with 0 and covers the headers first, then every later byte up to and
    // including the trailer byte.
    u32 crc = crc32_partial(0, block.data(), IMAGE_PAYLOAD_OFFSET);

    // Everything after the headers streams through the CRC, but for the
    // last five bytes seen so far, which may turn out to be the trailer
    // byte and the CRC.
    HeldBackTail<tail_size> tail;
    // The bytes that may follow the headers: the payload size the header records, the trailer byte
    // and the CRC.
    const std::uint64_t allowed = facts.expected_length() - IMAGE_PAYLOAD_OFFSET;
    std::uint64_t position = 0;  // bytes after the headers so far
    for (;;) {
        // Past the length the headers allow, one more read tells a file
        // that ends there from one that goes on (an endless stream, say).
        const bool past_allowed = position > allowed;
        // past_allowed is taken before the read and needs position to be strictly beyond allowed.
        // A file of exactly the allowed length ends with a zero read, and a block that overshoots
        // is still fed, so one more read decides cut_short. A file that ends right after the
        // overshoot is not cut short, and its true length then fails the length check.
        const std::size_t got = image.read_block(block);
        if (got == 0) {
            break;
        }
        if (past_allowed) {
            position += got;
            facts.cut_short = true;
            break;
        }
        // Only bytes before the recorded payload size go out, so the trailer byte and the CRC
        // never do: with a payload size of 10 and a first block of 4096 bytes, wanted is 10. These
        // bytes are written before the image has been checked.
        if (payload != nullptr && position < facts.payload_size) {
            const std::uint64_t wanted = std::min<std::uint64_t>(got, facts.payload_size - position);
            payload->write(block.first(static_cast<std::size_t>(wanted)));
        }
        position += got;
        // The runs handed to the callback leave out the held-back bytes, so the running CRC never
        // takes in the stored CRC; the trailer byte is added to it at the end.
        tail.feed(block.first(got),
                  [&crc](std::span<const unsigned char> run) { crc = crc32_partial(crc, run.data(), run.size()); });
    }
    facts.file_length = IMAGE_PAYLOAD_OFFSET + position;
    // The five held-back bytes are the trailer byte followed by the stored little-endian CRC.
    // Finishing the running CRC over the trailer byte alone gives the value to compare. A
    // cut-short file's held bytes are not at the end the headers give, so they are left unread.
    if (facts.has_trailer()) {
        const std::span<const unsigned char> last = tail.bytes();
        facts.trailer = last[0];
        facts.stored_crc = get_le32(last.data() + 1);
        facts.computed_crc = crc32_partial(crc, last.data(), 1);
    }
    return facts;
}

std::vector<CheckFailure> check_image(const ImageFacts& facts) {
    const image_header_t& ih = facts.header;
    Checks checks;
    checks.expect("Image magic", ih.ih_magic == IH_MAGIC, hex(IH_MAGIC, 8), hex(ih.ih_magic, 8));
    checks.expect_equal("Header version", IH_VERSION, ih.ih_version);
    checks.expect("Image type", ih.ih_type == IH_TYPE_FPGA || ih.ih_type == IH_TYPE_FPGA_DIAGNOSTIC, "6 or 7",
                  format("%u", ih.ih_type));
    // A silicon code beyond the end of subtype_map has no subtype to compare against, so the
    // subtype check is skipped for it.
    if (facts.silicon < subtype_map.size()) {
        checks.expect_equal("Subtype", subtype_map[facts.silicon], ih.ih_subtype);
    }
    checks.expect_equal("Code size", facts.payload_size + IMAGE_CODE_SIZE_EXTRA, ih.ih_code_size);
    checks.expect_equal("Header size", IH_SIZE, ih.ih_size);
    checks.expect_equal("Controller minimum", IH_CONTROLLER_VERSION, ih.ih_controller_version_min);
    checks.expect_equal("Controller maximum", IH_CONTROLLER_VERSION, ih.ih_controller_version_max);
    checks.expect("FPGA header magic", facts.fpga_magic == FPGA_HEADER_MAGIC, hex(FPGA_HEADER_MAGIC, 4),
                  hex(facts.fpga_magic, 4));
    checks.expect_equal("FPGA header version", FPGA_HEADER_VERSION, facts.fpga_version);
    checks.expect_equal("FPGA header length", FPGA_HEADER_LENGTH, facts.fpga_length);
    // What packaging guarantees of the component/version word: a component
    // in one of the two ranges, and the version the image header holds.
    const u32 component = facts.word >> 16;
    // The component sits in the upper 16 bits of the word. The lower 16 must equal what packing
    // the image header's version gives.
    checks.expect("Component", component <= largest_component, format("0 to %u", largest_component),
                  format("%u", component));
    checks.expect("Packed version", (facts.word & 0xFFFFu) == packed_version_of(ih), packed_text(packed_version_of(ih)),
                  packed_text(facts.word));
    checks.expect("Compression flags", facts.flags == 0 || facts.flags == FPGA_FLAG_COMPRESSED, "0 or 1",
                  format("%u", facts.flags));
    checks.expect("Attributes", (facts.attributes & ~(FPGA_ATTR_ENGINEERING | FPGA_ATTR_HIGH_POWER)) == 0,
                  "only bits 0 and 1", hex(facts.attributes, 2));
    checks.expect("Silicon", silicon_name(facts.silicon).has_value(), "a known code", format("%u", facts.silicon));
    const bool reserved_zero = std::all_of(facts.reserved.begin(), facts.reserved.end(), [](u8 b) { return b == 0; });
    checks.expect("Reserved bytes", reserved_zero, "zero", "non-zero");
    checks.expect("Header checksum", facts.stored_checksum == facts.computed_checksum, hex(facts.computed_checksum, 4),
                  hex(facts.stored_checksum, 4));
    // A cut-short file's length can only be reported as more than the allowed length, and its last
    // bytes were never placed, so the trailer and CRC checks are left out.
    if (facts.cut_short) {
        checks.expect("File length", false, length_text(facts.expected_length()),
                      "more than " + length_text(facts.expected_length()));
        return checks.take();  // the trailer and the CRC are not where the headers say
    }
    checks.expect("File length", facts.file_length == facts.expected_length(), length_text(facts.expected_length()),
                  length_text(facts.file_length));
    if (facts.has_trailer()) {
        checks.expect("Trailer byte", facts.trailer == IMAGE_TRAILER_BYTE, hex(IMAGE_TRAILER_BYTE, 2),
                      hex(facts.trailer, 2));
        checks.expect("CRC-32", facts.stored_crc == facts.computed_crc, hex(facts.computed_crc, 8),
                      hex(facts.stored_crc, 8));
    } else {
        // This branch covers fewer bytes than the trailer and CRC need. The found value is the
        // count after the headers, so a file ending three bytes past them reports 3.
        checks.expect("Trailer byte and CRC-32", false, "5 bytes after the headers",
                      format("%llu", static_cast<unsigned long long>(facts.file_length - IMAGE_PAYLOAD_OFFSET)));
    }
    return checks.take();
}

void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix) {
    for (const CheckFailure& failure : failures) {
        err << prefix << failure.field << ": expected " << failure.expected << ", found " << failure.found << '\n';
    }
}

void print_listing(const ImageFacts& facts, std::ostream& out) {
    const image_header_t& ih = facts.header;
    const u32 component = facts.word >> 16;
    auto line = [&out](const char* label, const std::string& value) {
        out << format("%-18s%s\n", label, value.c_str());
    };
    line("Image magic:", hex(ih.ih_magic, 8));
    line("Header version:", format("%u", ih.ih_version));
    line("Image type:", format("%s (%u)", type_name(ih.ih_type), ih.ih_type));
    line("Subtype:", format("%u", ih.ih_subtype));
    line("Code size:", length_text(ih.ih_code_size));
    line("Header size:", length_text(ih.ih_size));
    line("Controllers:", format("%u to %u", ih.ih_controller_version_min, ih.ih_controller_version_max));
    line("Version:",
         format("%u.%u.%u.%u", ih.ih_code_version_a, ih.ih_code_version_b, ih.ih_code_version_c, ih.ih_code_version_d));
    line("FPGA magic:", hex(facts.fpga_magic, 4));
    line("FPGA version:", format("%u", facts.fpga_version));
    line("FPGA length:", length_text(facts.fpga_length));
    line("Component:", format("%u (0x%x)", component, component));
    // Unlike packed_text, this prints the whole word in hex, component included.
    line("Packed version:", format("%u.%u.%u (0x%x)", (facts.word >> 12) & 0xFu, (facts.word >> 4) & 0xFFu,
                                   facts.word & 0xFu, facts.word));
    line("Bitstream time:", time_text(facts.modification_time));
    line("Bitstream size:", length_text(facts.payload_size));
    const std::string compression = compression_name(facts.flags);
    // A flags or attributes value outside what the checks allow is shown raw beside its decoded
    // text, so the listing still shows what was found.
    line("Compression:", facts.flags == 0 || facts.flags == FPGA_FLAG_COMPRESSED
                             ? compression
                             : compression + " (flags " + hex(facts.flags, 8) + ")");
    std::string part = part_text(facts.attributes);
    if ((facts.attributes & ~(FPGA_ATTR_ENGINEERING | FPGA_ATTR_HIGH_POWER)) != 0) {
        part += " (attributes " + hex(facts.attributes, 2) + ")";
    }
    line("Part:", part);
    line("Silicon:", format("%s (code %u)", std::string(silicon_text(facts.silicon)).c_str(), facts.silicon));
    std::string reserved;
    for (const u8 byte : facts.reserved) {
        if (!reserved.empty()) {
            reserved += ' ';
        }
        reserved += format("%02x", byte);
    }
    line("Reserved:", reserved);
    line("Header checksum:", verdict(facts.stored_checksum, facts.computed_checksum, 4));
    if (facts.cut_short) {
        line("File length:", "more than " + length_text(facts.expected_length()));
    } else {
        line("File length:", length_text(facts.file_length));
    }
    // A cut-short file's trailer and CRC were never looked at, which reads differently from a file
    // too short to hold them.
    const std::string absent = facts.cut_short ? "not checked" : "missing";
    line("Trailer byte:", facts.has_trailer() ? hex(facts.trailer, 2) : absent);
    line("CRC-32:", facts.has_trailer() ? verdict(facts.stored_crc, facts.computed_crc, 8) : absent);
}

std::vector<CheckFailure> extract_payload(InputFile& image, OutputFile& out, ImageFacts& facts) {
    // When writes_in_place() is true and the input rewinds, a first pass with no payload output
    // checks the image, and a failing image returns its failures with nothing written. Only a
    // sound image is rewound and read again to write. An input that cannot rewind skips the first
    // pass, and its payload is written as it is read.
    if (out.writes_in_place() && image.rewind()) {
        std::vector<CheckFailure> failures = check_image(read_image(image, nullptr));
        if (!failures.empty()) {
            return failures;
        }
        // A rewind that worked once but fails now is thrown as a read failure carrying errno.
        if (!image.rewind()) {
            throw image.read_failure(errno);
        }
    }
    // facts is set only here, so it keeps its old value when the first pass returns failures.
    facts = read_image(image, &out);
    return check_image(facts);
}

}  // namespace divezedoroze

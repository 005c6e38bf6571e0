/*
 * Prints the text listing of an image's facts: one labelled line per header field, then the header
 * checksum, length, trailer byte, CRC-32 and, on request, the digests. A signature's verdict is
 * printed separately, after the listing. Each value is formatted from the raw field, with the
 * decoded name beside the number. Any stored value that disagrees with the computed one shows
 * both. What could not be known because the file was cut short is said to be "not checked" rather
 * than "missing".
 */
#include "image_listing.h"

#include "failure.h"
#include "field_text.h"

namespace divezedoroze {

namespace {

// A stored value that matches shows once, followed by (ok). A mismatch shows the stored value,
// then the computed one in brackets, both as hex with `digits` digits.
std::string verdict(u32 stored, u32 computed, int digits) {
    return stored == computed ? hex(stored, digits) + " (ok)"
                              : hex(stored, digits) + " (computed " + hex(computed, digits) + ")";
}

// Each reserved byte becomes two lowercase hex digits, joined by single spaces with none leading
// or trailing. For example, the bytes 0 and 255 give "00 ff".
std::string reserved_text(const FpgaHeader& fpga) {
    std::string text;
    for (const u8 byte : fpga.reserved) {
        if (!text.empty()) {
            text += ' ';
        }
        text += format("%02x", byte);
    }
    return text;
}

}  // namespace

void print_listing(const ImageFacts& facts, std::ostream& out, bool with_digests) {
    const image_header_t& ih = facts.headers.image;
    const FpgaHeader& fpga = facts.headers.fpga;
    const ComponentVersion packed = unpack_component_version_word(fpga.word);
    // Values line up after the labels, one space at least after each.
    auto line = [&out](const char* label, const std::string& value) {
        // %-17s pads the label to 17 columns. The longest label, "Bitstream SHA-256:" at 18
        // characters, runs over and keeps only its one space.
        out << format("%-17s %s\n", label, value.c_str());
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
    line("FPGA magic:", hex(fpga.magic, 4));
    line("FPGA version:", format("%u", fpga.version));
    line("FPGA length:", length_text(fpga.length));
    line("Component:", format("%u (0x%x)", packed.component, packed.component));
    line("Packed version:", format("%u.%u.%u (0x%x)", packed.major, packed.minor, packed.revision, fpga.word));
    line("Bitstream time:", time_text(fpga.modification_time));
    line("Bitstream size:", length_text(fpga.payload_size));
    // When the flags, or below the attributes, are not all known to the decoder, their raw hex is
    // shown beside the name, so the decoded text hides nothing.
    const std::string compression = compression_name(fpga.flags);
    line("Compression:", known_flags(fpga.flags) ? compression : compression + " (flags " + hex(fpga.flags, 8) + ")");
    const std::string part = part_text(fpga.attributes);
    line("Part:", known_attributes(fpga.attributes) ? part : part + " (attributes " + hex(fpga.attributes, 2) + ")");
    // silicon_text's result is made a std::string so that c_str() gives the terminated text that
    // %s needs.
    line("Silicon:", format("%s (code %u)", std::string(silicon_text(fpga.silicon)).c_str(), fpga.silicon));
    line("Reserved:", reserved_text(fpga));
    line("Header checksum:", verdict(fpga.checksum, facts.computed_checksum, 4));
    // A cut-short file's true length is unknown, only that it exceeds what the headers expect,
    // which expected_length() gives.
    if (facts.cut_short) {
        line("File length:", "more than " + length_text(facts.expected_length()));
    } else {
        line("File length:", length_text(facts.file_length));
    }
    // Without a trailer, a cut-short file's trailer was never reached ("not checked"), whereas a
    // complete file simply has none ("missing").
    const std::string absent = facts.cut_short ? "not checked" : "missing";
    line("Trailer byte:", facts.has_trailer() ? hex(facts.trailer, 2) : absent);
    line("CRC-32:", facts.has_trailer() ? verdict(facts.stored_crc, facts.computed_crc, 8) : absent);
    if (with_digests) {
        // value_or covers an image not read whole, which has no digest.
        line("Image SHA-256:", facts.image_sha256.value_or("not read whole"));
        line("Bitstream SHA-256:", facts.bitstream_sha256.value_or("not read whole"));
    }
}

// Uses the same 17-column labels as print_listing, so these lines line up under it. The trusted
// comment is set only once the global signature held, so its line appears only then.
void print_signature_listing(const SignatureVerdict& signature, std::ostream& out) {
    out << format("%-17s %s\n", "Signature:", signature.summary().c_str());
    if (!signature.trusted_comment.empty()) {
        out << format("%-17s %s\n", "Trusted comment:", signature.trusted_comment.c_str());
    }
}

}  // namespace divezedoroze

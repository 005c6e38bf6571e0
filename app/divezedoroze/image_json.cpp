/*
 * Turns what a read found of an image into one ordered JSON object. The object holds the fields of
 * the image header and the FPGA header as numbers, beside their decoded texts, the lengths, the
 * trailer byte and CRCs, the digests and signature when there are any, and the failed checks.
 * image_json builds the object from an ImageRead. Each helper above it turns one part into JSON
 * and uses null where a value is absent. unreadable_image_json gives the same file, ok and
 * failures keys for an image that could not be read, and json_text renders either as indented
 * text.
 */
#include "image_json.h"

#include "field_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace divezedoroze {

namespace {

// One object per failed check, in the order the read reported them, each with field, expected and
// found. Starting from array() makes no failures come out as [] rather than null, so a reader can
// always iterate.
nlohmann::ordered_json failures_json(const std::vector<CheckFailure>& failures) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::transform(failures.begin(), failures.end(), std::back_inserter(list), [](const CheckFailure& failure) {
        return nlohmann::ordered_json{
            {"field", failure.field}, {"expected", failure.expected}, {"found", failure.found}};
    });
    return list;
}

// A value, or null when the image does not hold it where it should.
template <typename T>
nlohmann::ordered_json number_or_null(bool present, T value) {
    // The value is always passed in, but only `present` decides whether it shows. A field that was
    // never read is therefore not printed as whatever it holds.
    return present ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// An absent digest becomes null rather than an empty string, so "not read whole" stays apart from
// any text.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// What was found of a signature; its key id once the file was read, its
// trusted comment once it was found authentic, and what failed.
nlohmann::ordered_json signature_json(const SignatureVerdict& signature) {
    // key_id and trusted_comment stay empty until the signature check gets that far, so empty here
    // means not reached and shows as null.
    auto or_null = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    nlohmann::ordered_json object{
        {"file", signature.path},
        {"ok", signature.good()},
        {"verdict", signature.name()},
        {"key_id", or_null(signature.key_id)},
        {"trusted_comment", or_null(signature.trusted_comment)},
    };
    // The error key appears only on a failed verdict and carries message()'s full sentence. For a
    // good one, verdict and key_id say it all.
    if (!signature.good()) {
        object["error"] = signature.message();
    }
    return object;
}

}  // namespace

// ordered_json keeps insertion order, so the image header's fields come first, then the FPGA
// header's, then lengths and checks, the same way for every image.
nlohmann::ordered_json image_json(const std::string& file, const ImageRead& image, bool with_digests) {
    const ImageFacts& facts = image.facts;
    const image_header_t& ih = facts.headers.image;
    const FpgaHeader& fpga = facts.headers.fpga;
    // The component/version word is given both raw, as component_version_word, and split into
    // component, major, minor and revision.
    const ComponentVersion packed = unpack_component_version_word(fpga.word);
    // silicon_name may give nothing for a code it does not know. The raw silicon number is always
    // output, and the name only when known, else null.
    const auto silicon = silicon_name(fpga.silicon);
    // file_length is null when the file was cut short, and trailer and both CRCs are null when
    // there is no trailer, so a value that was never read is never shown as zero.
    nlohmann::ordered_json object{
        {"file", file},
        {"ok", image.passed()},
        {"image_magic", ih.ih_magic},
        {"header_version", ih.ih_version},
        {"type", ih.ih_type},
        {"type_name", type_name(ih.ih_type)},
        {"subtype", ih.ih_subtype},
        {"code_size", ih.ih_code_size},
        {"header_size", ih.ih_size},
        {"controller_version_min", ih.ih_controller_version_min},
        {"controller_version_max", ih.ih_controller_version_max},
        {"version_major", ih.ih_code_version_a},
        {"version_minor", ih.ih_code_version_b},
        {"version_revision", ih.ih_code_version_c},
        {"version_build", ih.ih_code_version_d},
        {"fpga_magic", fpga.magic},
        {"fpga_header_version", fpga.version},
        {"fpga_header_length", fpga.length},
        {"component_version_word", fpga.word},
        {"component", packed.component},
        {"packed_major", packed.major},
        {"packed_minor", packed.minor},
        {"packed_revision", packed.revision},
        {"modification_time", fpga.modification_time},
        {"payload_size", fpga.payload_size},
        {"flags", fpga.flags},
        {"compression", compression_name(fpga.flags)},
        {"attributes", fpga.attributes},
        {"part", part_text(fpga.attributes)},
        {"silicon", fpga.silicon},
        {"silicon_name", silicon ? nlohmann::ordered_json(std::string(*silicon)) : nlohmann::ordered_json(nullptr)},
        {"reserved", fpga.reserved},
        {"header_checksum", fpga.checksum},
        {"computed_header_checksum", facts.computed_checksum},
        {"file_length", number_or_null(!facts.cut_short, facts.file_length)},
        {"trailer", number_or_null(facts.has_trailer(), facts.trailer)},
        {"crc", number_or_null(facts.has_trailer(), facts.stored_crc)},
        {"computed_crc", number_or_null(facts.has_trailer(), facts.computed_crc)},
    };
    // Digest keys are added only on request. When asked for, an image not read whole still gets
    // the keys, as null.
    if (with_digests) {
        object["sha256"] = text_or_null(facts.image_sha256);
        object["bitstream_sha256"] = text_or_null(facts.bitstream_sha256);
    }
    // The signature key appears only when a signature was checked. Its verdict is already folded
    // into ok above, through passed().
    if (const auto& signature = image.signature) {
        object["signature"] = signature_json(*signature);
    }
    // failures comes after the optional keys and is always an array.
    object["failures"] = failures_json(image.failures);
    return object;
}

// Uses the same file, ok and failures keys as image_json, so readers can treat both alike. ok is
// false and failures empty because no check ran.
nlohmann::ordered_json unreadable_image_json(const std::string& file, const std::string& message) {
    return {{"file", file}, {"ok", false}, {"error", message}, {"failures", nlohmann::ordered_json::array()}};
}

std::string json_text(const nlohmann::ordered_json& document) {
    // Indent is two spaces. ensure_ascii false keeps non-ASCII UTF-8 as it is. The replace handler
    // stops dump from throwing on invalid UTF-8.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace divezedoroze

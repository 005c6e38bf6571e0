/*
 * Reads and writes minisign's text files: a public key of two lines and a signature of four.
 * Parsing splits the text into lines and checks them in order: the line count, each comment line's
 * prefix and length, then each base64 line by its length and alphabet before libsodium decodes it,
 * and the algorithm bytes last. Each fault comes back as a phrase about the file ("its second line
 * is not base64"), and an empty string from the helpers means no fault. signature_file_text writes
 * the same four-line layout that parse_signature reads.
 */
#include "minisign_format.h"

#include "blake2b.h"
#include "failure.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace divezedoroze::minisign {

namespace {

// A decoded key or signature line: two algorithm bytes, then the key id, then the key or the
// signature.
constexpr std::size_t public_key_line_size = 2 + key_id_size + public_key_size;
constexpr std::size_t signature_line_size = 2 + key_id_size + signature_size;

// How many bytes a line of padded base64 decodes to, by its length and its
// padding; 0 for a line whose length no padded base64 has.
std::size_t decoded_length(std::string_view line) {
    if (line.empty() || line.size() % 4 != 0) {
        return 0;
    }
    // Worked examples: "QUJD" decodes to 4/4*3 - 0 = 3 bytes, "QUI=" to 3 - 1 = 2, and "QQ==" to 3
    // - 2 = 1.
    const std::size_t padding = line.ends_with("==") ? 2 : line.ends_with('=') ? 1 : 0;
    return line.size() / 4 * 3 - padding;
}

// Whether every character is base64's, '=' only at the end: libsodium's
// decoder takes some bytes above 0x7F as digits too, which would give one
// signature many spellings.
bool in_alphabet(std::string_view line) {
    // A line of only '=' makes find_last_not_of return npos, and npos + 1 wraps to 0, so no
    // character is checked and the decoder is left to refuse it.
    const std::size_t digits = line.find_last_not_of('=') + 1;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(digits), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

std::string ordinal(std::size_t line) {
    static constexpr std::array<const char*, 4> names{"first", "second", "third", "fourth"};
    // `line` counts from 0, so an index of 5 gives "6th".
    return line < names.size() ? names[line] : format("%zuth", line + 1);
}

// What is wrong with a file of `count` lines that should have `want`.
std::string line_count_fault(std::size_t count, std::size_t want) {
    if (count < want) {
        return format("it ends after %zu of its %zu lines", count, want);
    }
    return format("it goes on after its %zu lines", want);
}

std::string comment_fault(std::string_view line, std::size_t index, std::string_view prefix, std::size_t longest) {
    if (!line.starts_with(prefix)) {
        return format("its %s line does not begin with \"%.*s\"", ordinal(index).c_str(),
                      static_cast<int>(prefix.size()), prefix.data());
    }
    // The prefix matched above, so the subtraction cannot wrap.
    if (line.size() - prefix.size() > longest) {
        return format("its %s line's comment is longer than %zu bytes", ordinal(index).c_str(), longest);
    }
    return {};
}

}  // namespace

std::string key_id_text(const KeyId& key_id) {
    std::string text;
    // The bytes are printed from last to first, so {0x01, 0x02} reads "0201".
    for (std::size_t i = key_id.size(); i-- > 0;) {
        text += format("%02X", key_id[i]);
    }
    return text;
}

// A final newline adds no empty line, so "a\nb\n" gives two lines, while "a\n\nb" gives three with
// an empty middle. A '\r' stays part of its line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string decode_base64(std::string_view line, std::span<unsigned char> out) {
    const std::size_t length = decoded_length(line);
    // An empty line passes both tests here and then fails the length check with "decodes to 0
    // bytes" unless `out` is empty.
    if ((length == 0 && !line.empty()) || !in_alphabet(line)) {
        return "is not base64";
    }
    if (length != out.size()) {
        return format("decodes to %zu bytes, not %zu", length, out.size());
    }
    start_sodium();
    std::size_t got = 0;
    const char* end = nullptr;
    // libsodium refuses a character outside the alphabet, misplaced
    // padding, and bits left set under the padding.
    if (::sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &got, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        got != out.size() || end != line.data() + line.size()) {
        return "is not base64";
    }
    return {};
}

std::string encode_base64(std::span<const unsigned char> bytes) {
    start_sodium();
    // ENCODED_LEN includes room for the terminating NUL, which is cut off below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // its terminating NUL
    return text;
}

std::variant<PublicKey, std::string> parse_public_key(std::string_view text) {
    const std::vector<std::string_view> lines = text_lines(text);
    // Exactly two lines: the untrusted comment and the base64 of algorithm, key id and key.
    if (lines.size() != 2) {
        return line_count_fault(lines.size(), 2);
    }
    if (std::string fault = comment_fault(lines[0], 0, untrusted_prefix, untrusted_comment_max); !fault.empty()) {
        return fault;
    }
    std::array<unsigned char, public_key_line_size> bytes{};
    if (std::string fault = decode_base64(lines[1], bytes); !fault.empty()) {
        return "its second line " + fault;
    }
    // A public key's algorithm is "Ed" only; the signature's check below also accepts "ED".
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        return format("its algorithm is 0x%02x%02x, not minisign's \"Ed\"", bytes[0], bytes[1]);
    }
    PublicKey key;
    std::copy_n(bytes.begin() + 2, key_id_size, key.key_id.begin());
    std::copy_n(bytes.begin() + 2 + key_id_size, public_key_size, key.key.begin());
    return key;
}

std::variant<Signature, std::string> parse_signature(std::string_view text) {
    const std::vector<std::string_view> lines = text_lines(text);
    if (lines.size() != 4) {
        return line_count_fault(lines.size(), 4);
    }
    if (std::string fault = comment_fault(lines[0], 0, untrusted_prefix, untrusted_comment_max); !fault.empty()) {
        return fault;
    }
    std::array<unsigned char, signature_line_size> bytes{};
    if (std::string fault = decode_base64(lines[1], bytes); !fault.empty()) {
        return "its second line " + fault;
    }
    if (std::string fault = comment_fault(lines[2], 2, trusted_prefix, trusted_comment_max); !fault.empty()) {
        return fault;
    }
    Signature signature;
    // The global signature decodes straight into its array, whose size is the length it must
    // decode to.
    if (std::string fault = decode_base64(lines[3], signature.global); !fault.empty()) {
        return "its fourth line " + fault;
    }
    // The algorithm is checked only after every line has parsed, so a malformed line is reported
    // before a wrong algorithm.
    if (bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd')) {
        return format("its algorithm is 0x%02x%02x, not minisign's \"ED\"", bytes[0], bytes[1]);
    }
    // "ED" marks a signature made over a hash of the data, and "Ed" one made over the data itself.
    signature.prehashed = bytes[1] == 'D';
    std::copy_n(bytes.begin() + 2, key_id_size, signature.key_id.begin());
    std::copy_n(bytes.begin() + 2 + key_id_size, signature_size, signature.signature.begin());
    signature.trusted_comment = lines[2].substr(trusted_prefix.size());
    return signature;
}

std::string signature_file_text(std::string_view untrusted_comment, const Signature& signature) {
    // Always written as "ED", which parse_signature reads back as prehashed.
    std::array<unsigned char, signature_line_size> bytes{'E', 'D'};
    std::copy(signature.key_id.begin(), signature.key_id.end(), bytes.begin() + 2);
    std::copy(signature.signature.begin(), signature.signature.end(), bytes.begin() + 2 + key_id_size);
    std::string text;
    // Both comments go in as given; one that holds a newline or runs past its maximum length gives
    // text that parse_signature refuses.
    text += untrusted_prefix;
    text += untrusted_comment;
    text += '\n';
    text += encode_base64(bytes);
    text += '\n';
    text += trusted_prefix;
    text += signature.trusted_comment;
    text += '\n';
    text += encode_base64(signature.global);
    text += '\n';
    return text;
}

}  // namespace divezedoroze::minisign

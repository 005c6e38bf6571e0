// minisign's files, as text: a public key is an untrusted comment line
// and the base64 of "Ed", its key id (8 bytes) and the Ed25519 key (32);
// a signature is an untrusted comment line, the base64 of its algorithm
// ("ED", over the BLAKE2b-512 of the file; "Ed", legacy, over the whole
// file), the key id and the signature (64), then a trusted comment line,
// then the base64 of the global signature (64): Ed25519 over the 64
// signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace divezedoroze::minisign {

inline constexpr std::size_t key_id_size = 8;
inline constexpr std::size_t public_key_size = 32;
inline constexpr std::size_t signature_size = 64;

using KeyId = std::array<unsigned char, key_id_size>;
using SignatureBytes = std::array<unsigned char, signature_size>;

// What begins the two comment lines.
inline constexpr std::string_view untrusted_prefix = "untrusted comment: ";
inline constexpr std::string_view trusted_prefix = "trusted comment: ";
// minisign's own limits on the comments' text.
inline constexpr std::size_t untrusted_comment_max = 1024;
inline constexpr std::size_t trusted_comment_max = 8192;
// No signature file minisign writes is longer.
inline constexpr std::size_t signature_file_max = 16384;
inline constexpr std::size_t key_file_max = 4096;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, public_key_size> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for a legacy "Ed" signature
    KeyId key_id{};
    SignatureBytes signature{};
    std::string trusted_comment;  // its text, without the prefix
    SignatureBytes global{};
};

// A key id as minisign prints it: the 8 bytes as a little-endian number,
// in 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& key_id);

// A file's text cut into its lines, each without its '\n'; the last line
// may lack the '\n'. Empty text has no lines.
std::vector<std::string_view> text_lines(std::string_view text);

// Decodes a line of standard base64 (with its padding) into `out`, which
// must be exactly as long as the line decodes to. Returns "" or what is
// wrong with the line, as a phrase ("is not base64", ...).
std::string decode_base64(std::string_view line, std::span<unsigned char> out);

// The standard base64 of `bytes`, with its padding.
std::string encode_base64(std::span<const unsigned char> bytes);

// A public key file's text: the key, or what is wrong with the text, as a
// phrase ("its second line is not base64", ...).
std::variant<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature file's text: the signature, or what is wrong with it.
std::variant<Signature, std::string> parse_signature(std::string_view text);

// The text of a prehashed signature file.
std::string signature_file_text(std::string_view untrusted_comment, const Signature& signature);

}  // namespace divezedoroze::minisign

// minisign's files as the tool reads them, on arbitrary text: the public
// key, signature and secret key parsers never crash, and a public key or
// signature they take is the one they would write, byte for byte (base64
// has one spelling for a value: nothing else gets through).
#include "failure.h"
#include "fuzz_support.h"
#include "minisign_format.h"
#include "secret_key.h"

#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace divezedoroze;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // What the tool writes ends with a newline; what it reads may not.
    auto same_text = [text](const std::string& written) {
        return written == text || (!text.ends_with('\n') && written == std::string(text) + "\n");
    };

    const auto key = minisign::parse_public_key(text);
    if (const auto* parsed = std::get_if<minisign::PublicKey>(&key)) {
        const std::vector<std::string_view> lines = minisign::text_lines(text);
        std::string bytes = "Ed";
        bytes.append(parsed->key_id.begin(), parsed->key_id.end());
        bytes.append(parsed->key.begin(), parsed->key.end());
        fuzz::require(lines.size() == 2 &&
                      minisign::encode_base64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}) ==
                          lines[1]);
    }

    const auto signature = minisign::parse_signature(text);
    if (const auto* parsed = std::get_if<minisign::Signature>(&signature); parsed != nullptr && parsed->prehashed) {
        const std::string_view untrusted = minisign::text_lines(text).front().substr(minisign::untrusted_prefix.size());
        fuzz::require(same_text(minisign::signature_file_text(untrusted, *parsed)));
    }

    try {
        const auto line = decode_secret_key(text, "fuzz");
        // Without a passphrase, the key is checked whole (an encrypted one
        // would need its scrypt, at whatever cost the text asks).
        if (!line->encrypted) {
            (void)key_of(*line, "fuzz");
        }
    } catch (const Failure&) {
        // Refused, with a message: what the parser must do with text that is not a key.
    }
    return 0;
}

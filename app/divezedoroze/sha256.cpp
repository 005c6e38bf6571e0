/*
 * Wraps a libcrypto digest context for SHA-256. The constructor starts the digest, update feeds it
 * bytes, and hex_digest finishes it and spells it in hex. Any libcrypto failure throws a Failure.
 * sha256sum_line then formats a finished digest and a name as sha256sum does.
 */
#include "sha256.h"

#include "failure.h"

#include <openssl/evp.h>

namespace divezedoroze {

namespace {

[[noreturn]] void fail_digest() {
    throw Failure("*** Couldn't compute a SHA-256 digest\n");
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        fail_digest();
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes) {
    // An empty span makes no libcrypto call, so it can never fail.
    if (!bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        fail_digest();
    }
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // For SHA-256 `length` comes back as 32, giving 64 digits.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
        fail_digest();
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: the byte 0xa5 gives "a5".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xFu];
    }
    return text;
}

std::string sha256sum_line(const std::string& hex_digest, const std::string& name) {
    std::string escaped;
    bool escapes = false;
    for (const char c : name) {
        if (c == '\\') {
            escaped += "\\\\";
            escapes = true;
        } else if (c == '\n') {
            escaped += "\\n";
            escapes = true;
        } else if (c == '\r') {
            escaped += "\\r";
            escapes = true;
        } else {
            escaped += c;
        }
    }
    // For example, a name of a, newline, b is written as a, backslash, n, b, and the line begins
    // with a backslash.
    return (escapes ? "\\" : "") + hex_digest + "  " + escaped + "\n";
}

}  // namespace divezedoroze

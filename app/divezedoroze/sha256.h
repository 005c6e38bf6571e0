// SHA-256 through OpenSSL's libcrypto, which runs on the processor's SHA
// instructions where it has them: the digests --sha256 prints, updated on
// the same blocks as the CRC.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace divezedoroze {

class Sha256 {
public:
    // Throws a Failure when libcrypto cannot start a digest.
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;
    ~Sha256();

    void update(std::span<const unsigned char> bytes);

    // The digest of every byte given, as 64 lower-case hexadecimal digits.
    // The digest is finished: call once.
    std::string hex_digest();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// One line in the format of sha256sum, which `sha256sum -c` checks: the
// digest, two spaces, the name. A name holding a backslash, a newline or a
// carriage return is escaped as sha256sum escapes it, the line then
// beginning with a backslash.
std::string sha256sum_line(const std::string& hex_digest, const std::string& name);

}  // namespace divezedoroze

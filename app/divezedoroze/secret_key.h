// A minisign secret key, read and decrypted for signing: from a file of
// minisign's (`minisign -G` writes it), unencrypted or encrypted with a
// passphrase that is read from the terminal without echo or from a file,
// never from the command line or the environment. The key is held in
// memory kept out of core dumps and wiped when it goes.
#pragma once

#include "io.h"
#include "minisign_format.h"
#include "secure_bytes.h"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace divezedoroze {

class SecretKey {
public:
    // libsodium's Ed25519 secret key: the seed, then the public key.
    static constexpr std::size_t size = 64;

    SecretKey() : secret_(size) {}

    const minisign::KeyId& key_id() const { return key_id_; }
    std::array<unsigned char, minisign::public_key_size> public_key() const;

    // The Ed25519 signature of `message`.
    minisign::SignatureBytes sign(std::span<const unsigned char> message) const;

    // The files the key came from ("secret key", and "passphrase" when it
    // had one), as they were read: no output may replace them.
    struct Source {
        const char* what;
        struct stat status;
    };
    const std::vector<Source>& sources() const { return sources_; }

private:
    friend std::unique_ptr<SecretKey> key_of(const struct SecretKeyLine&, const std::string&);
    friend std::unique_ptr<SecretKey> read_secret_key(Io&, const std::string&, const std::optional<std::string>&);
    minisign::KeyId key_id_{};
    SecureBytes secret_;
    std::vector<Source> sources_;
};

// A secret key file's second line, decoded: "Ed", the key derivation
// ("Sc", scrypt, or none), the checksum's algorithm, the scrypt salt and
// limits, then the key id, the secret key and their checksum, encrypted
// with the passphrase when there is one.
struct SecretKeyLine {
    static constexpr std::size_t size = 158;
    SecureBytes bytes{size};
    bool encrypted = false;
};

// Decodes a secret key file's text. Throws a Failure naming `path` when it
// is not a minisign secret key (a public key, say).
std::unique_ptr<SecretKeyLine> decode_secret_key(std::string_view text, const std::string& path);

// The key in a decoded line, once any passphrase's encryption is undone.
// Throws a Failure when its checksum does not hold (a wrong passphrase)
// or it is damaged.
std::unique_ptr<SecretKey> key_of(const SecretKeyLine& line, const std::string& path);

// Reads the secret key file at `path`; an encrypted one is decrypted with
// the passphrase in the file at `passphrase_path`, or typed at the
// terminal when there is none. Throws a Failure naming the file when it
// cannot be read, is open to others, is not a minisign secret key (a
// public key, say), or the passphrase is wrong or cannot be had.
std::unique_ptr<SecretKey> read_secret_key(Io& io, const std::string& path,
                                           const std::optional<std::string>& passphrase_path);

}  // namespace divezedoroze

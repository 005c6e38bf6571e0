// An image's minisign signature: made when the image is packaged, from
// the BLAKE2b-512 taken as its bytes were written, and checked when it is
// read, from the hash taken as its bytes were read. The signature file
// goes beside the image (IMAGE.minisig, minisign's name for it).
#pragma once

#include "blake2b.h"
#include "image_facts.h"
#include "io.h"
#include "minisign_format.h"
#include "secret_key.h"

#include <optional>
#include <string>
#include <vector>

namespace divezedoroze {

// Where an image's signature is, when no other file is named.
std::string signature_path_for(const std::string& image_path);

// The trusted comment of an image's signature: minisign's own fields
// (the time the image records, the image's file name, "hashed"), then the
// component, the four-part version and the silicon the image records,
// tab-separated. Throws a Failure for a file name that would break it (a
// control character) or make it longer than a device's check takes.
std::string trusted_comment_for(const ImageFacts& facts, const std::string& image_path);

// The signature file of an image whose BLAKE2b-512 is `hash`: the
// signature, and the global signature over it and the trusted comment.
// The key checks what it made before it is used.
std::string signature_file_for(const SecretKey& key, const Blake2b512& hash, const std::string& trusted_comment);

// Reads the public keys named by --key. Throws a Failure for a file that
// cannot be read or is not a minisign public key, and for two different
// keys with one key id (which would leave the choice to chance).
std::vector<minisign::PublicKey> read_public_keys(Io& io, const std::vector<std::string>& paths);

// What was found of an image's signature.
struct SignatureVerdict {
    enum class Kind {
        good,            // authentic, from a key given, and the image is the one signed
        missing,         // no signature file
        unreadable,      // the signature file could not be opened or read
        garbled,         // not a minisign signature file
        legacy,          // a legacy signature, over the whole file rather than its hash
        unknown_key,     // made with a key no --key gives
        not_authentic,   // the global signature fails: the trusted comment or the signature was changed
        not_this_image,  // the signature does not hold over the image: it is not the one signed
        not_read_whole,  // the image was not read whole, so it was not checked
    };
    Kind kind = Kind::good;
    std::string path;             // the signature file
    std::string key_id;           // the signature's key id, once it was read
    std::string trusted_comment;  // once it is known to be authentic
    std::string detail;           // why the file is unreadable or garbled

    bool good() const { return kind == Kind::good; }
    // The listing's value: "good (key ...)" or what failed, in a few words.
    std::string summary() const;
    // The failure line: the file and what failed, without a newline.
    std::string message() const;
    // The verdict's name in the JSON document ("good", "missing", ...).
    const char* name() const;
};

// The check of one image's signature: the signature file is read, its key
// id looked up among the keys, and its global signature checked when the
// check is made, before any of the image is read; the signature itself is
// checked once the image's hash is known.
class SignatureCheck {
public:
    SignatureCheck(Io& io, const std::vector<minisign::PublicKey>& keys, std::string path);

    // Whether the signature file is authentic and made with one of the keys:
    // all that can be known before the image is read.
    bool authentic() const { return early_.good(); }
    // What is known before the image is read.
    const SignatureVerdict& early_verdict() const { return early_; }

    // The verdict, given the image's hash (none: it was not read whole).
    SignatureVerdict judge(const std::optional<Blake2b512>& hash) const;

private:
    SignatureVerdict early_;
    minisign::Signature signature_;
    minisign::PublicKey key_;
};

}  // namespace divezedoroze

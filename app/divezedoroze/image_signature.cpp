/*
 * Makes and checks minisign signatures of images with libsodium's detached-signature calls.
 * Signing puts a trusted comment, built from the image's facts and file name, beside a signature
 * of the image's Blake2b512 hash. It then signs the two together as the global signature and
 * checks both with the key's own public half before producing the file text. Checking is split in
 * two. SignatureCheck's constructor reads and parses the signature file, finds its key among those
 * read_public_keys loaded, verifies the global signature, and records the first failure as its
 * early verdict. judge then takes the hash once the image has been read and checks the signature
 * over it. SignatureVerdict turns the outcome into a summary, a full message and a name.
 */
#include "image_signature.h"

#include "failure.h"
#include "image_format.h"
#include "input_file.h"

#include <libutils/signature_check.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace divezedoroze {

namespace {

// What minisign's own signatures say on their first line, in our words.
constexpr std::string_view untrusted_comment = "signature from divezedoroze secret key";

// The message the global signature signs: the signature, then the
// trusted comment's text.
std::vector<unsigned char> global_message(const minisign::Signature& signature) {
    // The signature bytes come first, then the comment's bytes. The global signature covers both,
    // so changing either one breaks it.
    std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return message;
}

bool holds(const minisign::SignatureBytes& signature, std::span<const unsigned char> message,
           const minisign::PublicKey& key) {
    // crypto_sign_verify_detached returns 0 only when the signature holds over the message for
    // that key. Any other result counts as false.
    return ::crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

std::string base_name(const std::string& path) {
    // Only "/" separates. A path without one is already a base name, and a path ending in "/"
    // gives an empty name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string signature_path_for(const std::string& image_path) {
    // The signature sits beside the image, named after it with ".minisig" added, so "fw.img" gives
    // "fw.img.minisig".
    return image_path + ".minisig";
}

std::string trusted_comment_for(const ImageFacts& facts, const std::string& image_path) {
    const std::string name = base_name(image_path);
    // A tab would make a field of the name's text, a line break a line.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        throw Failure(
            format("*** Output file '%s' has a control character in its name, which its signature's trusted "
                   "comment cannot hold\n",
                   image_path.c_str()));
    }
    const image_header_t& ih = facts.headers.image;
    const FpgaHeader& fpga = facts.headers.fpga;
    const auto silicon = silicon_name(fpga.silicon);
    // Fields are tab-separated name:value pairs. silicon falls back to the decimal code when
    // silicon_name has no name for it.
    std::string comment =
        format("timestamp:%u\tfile:%s\thashed\tcomponent:%u\tversion:%u.%u.%u.%u\tsilicon:%s", fpga.modification_time,
               name.c_str(), unpack_component_version_word(fpga.word).component, ih.ih_code_version_a,
               ih.ih_code_version_b, ih.ih_code_version_c, ih.ih_code_version_d,
               silicon ? std::string(*silicon).c_str() : std::to_string(fpga.silicon).c_str());
    // The name is what makes the comment long, hence the advice to shorten it.
    if (comment.size() > DZ_SIG_COMMENT_MAX) {
        throw Failure(
            format("*** The trusted comment of the signature of '%s' would be %zu bytes, more than the %u a "
                   "device's signature check takes: give the image a shorter name\n",
                   image_path.c_str(), comment.size(), static_cast<unsigned>(DZ_SIG_COMMENT_MAX)));
    }
    return comment;
}

std::string signature_file_for(const SecretKey& key, const Blake2b512& hash, const std::string& trusted_comment) {
    minisign::Signature signature;
    signature.key_id = key.key_id();
    signature.signature = key.sign(hash);
    signature.trusted_comment = trusted_comment;
    // Made last because it covers the signature and trusted comment set just above.
    signature.global = key.sign(global_message(signature));
    // A key whose public half does not go with its secret one signs what
    // nothing verifies: that is found here, not on the device.
    const minisign::PublicKey public_key{key.key_id(), key.public_key()};
    if (!holds(signature.signature, hash, public_key) ||
        !holds(signature.global, global_message(signature), public_key)) {
        throw Failure(
            "*** The secret key made a signature that its own public key does not verify: the key is "
            "damaged\n");
    }
    // The untrusted first line is fixed text; only the trusted comment is covered by the
    // signatures.
    return minisign::signature_file_text(untrusted_comment, signature);
}

std::vector<minisign::PublicKey> read_public_keys(Io& io, const std::vector<std::string>& paths) {
    start_sodium();
    std::vector<minisign::PublicKey> keys;
    // key_paths runs parallel to keys, index for index, so a clash can name the file the earlier
    // key came from.
    std::vector<std::string> key_paths;
    for (const std::string& path : paths) {
        InputFile file(io, path, InputFile::Kind::stream, "public key");
        // A fixed buffer of key_file_max bytes. read_whole gives no length when the file does not
        // fit, and that is reported as too long.
        std::array<unsigned char, minisign::key_file_max> text{};
        const auto length = file.read_whole(text);
        auto parsed = length ? minisign::parse_public_key({reinterpret_cast<const char*>(text.data()), *length})
                             : format("it is longer than %zu bytes", minisign::key_file_max);
        if (const std::string* fault = std::get_if<std::string>(&parsed)) {
            throw Failure(
                format("*** Public key file '%s' is not a minisign public key: %s\n", path.c_str(), fault->c_str()));
        }
        const auto& key = std::get<minisign::PublicKey>(parsed);
        const auto same_id = std::find_if(
            keys.begin(), keys.end(), [&key](const minisign::PublicKey& other) { return other.key_id == key.key_id; });
        // For a key id seen before, the same key again is dropped, but a different key under that
        // id is a Failure. SignatureCheck picks a key by its id alone.
        if (same_id != keys.end()) {
            if (same_id->key != key.key) {
                throw Failure(format("*** Public key files '%s' and '%s' are different keys with one key id, %s\n",
                                     key_paths[static_cast<std::size_t>(same_id - keys.begin())].c_str(), path.c_str(),
                                     minisign::key_id_text(key.key_id).c_str()));
            }
            continue;
        }
        keys.push_back(key);
        key_paths.push_back(path);
    }
    return keys;
}

// Short text for the listing's Signature line. The key id appears only for kinds where it was read
// from the file.
std::string SignatureVerdict::summary() const {
    switch (kind) {
    case Kind::good:
        return "good (key " + key_id + ")";
    case Kind::missing:
        return "missing";
    case Kind::unreadable:
        return "unreadable";
    case Kind::garbled:
        return "garbled";
    case Kind::legacy:
        return "legacy, not checked";
    case Kind::unknown_key:
        return "from unknown key " + key_id;
    case Kind::not_authentic:
        return "not authentic";
    case Kind::not_this_image:
        return "bad (key " + key_id + ")";
    case Kind::not_read_whole:
        return "not checked";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

// The full sentence, used as the JSON error. missing and unreadable share one text, with detail
// telling which it was.
std::string SignatureVerdict::message() const {
    const char* file = path.c_str();
    switch (kind) {
    case Kind::good:
        return format("Signature file '%s' is good: key %s", file, key_id.c_str());
    case Kind::missing:
    case Kind::unreadable:
        return format("Signature file '%s' couldn't be read: %s", file, detail.c_str());
    case Kind::garbled:
        return format("Signature file '%s' is not a minisign signature: %s", file, detail.c_str());
    case Kind::legacy:
        return format(
            "Signature file '%s' is a legacy signature, over the whole file, which is not checked: sign "
            "without -l",
            file);
    case Kind::unknown_key:
        return format("Signature file '%s' was made with key %s, which no --key gives", file, key_id.c_str());
    case Kind::not_authentic:
        return format(
            "Signature file '%s' is not authentic: its trusted comment or its signature was changed after "
            "signing (key %s)",
            file, key_id.c_str());
    case Kind::not_this_image:
        return format("Signature file '%s' does not hold over the image: it is not the image key %s signed", file,
                      key_id.c_str());
    case Kind::not_read_whole:
        return format("Signature file '%s' was not checked: the image was not read whole", file);
    }
    return {};
}

// One lowercase name per kind, given as the JSON verdict.
const char* SignatureVerdict::name() const {
    switch (kind) {
    case Kind::good:
        return "good";
    case Kind::missing:
        return "missing";
    case Kind::unreadable:
        return "unreadable";
    case Kind::garbled:
        return "garbled";
    case Kind::legacy:
        return "legacy";
    case Kind::unknown_key:
        return "unknown_key";
    case Kind::not_authentic:
        return "not_authentic";
    case Kind::not_this_image:
        return "not_this_image";
    case Kind::not_read_whole:
        return "not_read_whole";
    }
    return "";
}

// A return at any step leaves early_ with that step's kind. judge uses signature_ and key_ only
// when early_ is good.
SignatureCheck::SignatureCheck(Io& io, const std::vector<minisign::PublicKey>& keys, std::string path) {
    using Kind = SignatureVerdict::Kind;
    early_.path = std::move(path);
    // The buffer holds signature_file_max bytes. A longer file yields no length and is reported as
    // garbled.
    std::vector<unsigned char> text(minisign::signature_file_max);
    std::optional<std::size_t> length;
    try {
        InputFile file(io, early_.path, InputFile::Kind::stream, "signature");
        length = file.read_whole(text);
    } catch (const Failure& failure) {
        // The file's absence, or its fault, is the verdict: the image is
        // still read, and every other check still made.
        early_.kind = failure.error_number() == ENOENT ? Kind::missing : Kind::unreadable;
        // detail is the system's text for the error number when there is one, else the failure's
        // own message.
        early_.detail = failure.error_number() != 0 ? error_text(failure.error_number()) : failure.bare_message();
        return;
    }
    auto parsed = length ? minisign::parse_signature({reinterpret_cast<const char*>(text.data()), *length})
                         : format("it is longer than %zu bytes", minisign::signature_file_max);
    if (const std::string* fault = std::get_if<std::string>(&parsed)) {
        early_.kind = Kind::garbled;
        early_.detail = *fault;
        return;
    }
    signature_ = std::get<minisign::Signature>(std::move(parsed));
    // key_id is filled from here on, so every later kind can name the key.
    early_.key_id = minisign::key_id_text(signature_.key_id);
    // Only prehashed signatures go on to be checked.
    if (!signature_.prehashed) {
        early_.kind = Kind::legacy;
        return;
    }
    const auto key = std::find_if(keys.begin(), keys.end(), [this](const minisign::PublicKey& candidate) {
        return candidate.key_id == signature_.key_id;
    });
    if (key == keys.end()) {
        early_.kind = Kind::unknown_key;
        return;
    }
    key_ = *key;
    // The global signature is checked now, before the image is read, so a changed trusted comment
    // is found without needing the hash.
    if (!holds(signature_.global, global_message(signature_), key_)) {
        early_.kind = Kind::not_authentic;
        return;
    }
    // The trusted comment is kept only once the global signature holds over it.
    early_.trusted_comment = signature_.trusted_comment;
}

// hash is empty when the image was not read whole. The signature is then left unchecked, and the
// kind says so. Otherwise it must hold over the hash with the key found at construction.
SignatureVerdict SignatureCheck::judge(const std::optional<Blake2b512>& hash) const {
    // A copy, so early_ stays as it is and judge can be called again.
    SignatureVerdict verdict = early_;
    if (!verdict.good()) {
        return verdict;
    }
    if (!hash) {
        verdict.kind = SignatureVerdict::Kind::not_read_whole;
    } else if (!holds(signature_.signature, *hash, key_)) {
        verdict.kind = SignatureVerdict::Kind::not_this_image;
    }
    return verdict;
}

}  // namespace divezedoroze

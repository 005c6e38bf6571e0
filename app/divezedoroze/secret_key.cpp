#include "secret_key.h"

#include "blake2b.h"
#include "failure.h"
#include "input_file.h"
#include "little_endian.h"
#include "signal_cleanup.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace divezedoroze {

namespace {

// minisign's secret key line: "Ed", the key derivation ("Sc" for scrypt,
// or two zero bytes with no passphrase), the checksum's algorithm ("B2"),
// the scrypt salt (32), its operations and memory limits (8 each, little
// endian), then what a passphrase encrypts: the key id (8), the secret key
// (64) and a checksum of them (32), the BLAKE2b-256 of "Ed", the key id and
// the secret key.
constexpr std::size_t salt_offset = 6;
constexpr std::size_t salt_size = 32;
constexpr std::size_t opslimit_offset = salt_offset + salt_size;
constexpr std::size_t memlimit_offset = opslimit_offset + 8;
constexpr std::size_t encrypted_offset = memlimit_offset + 8;
constexpr std::size_t key_id_offset = encrypted_offset;
constexpr std::size_t secret_offset = key_id_offset + minisign::key_id_size;
constexpr std::size_t checksum_offset = secret_offset + SecretKey::size;
constexpr std::size_t checksum_size = 32;
constexpr std::size_t encrypted_size = minisign::key_id_size + SecretKey::size + checksum_size;
static_assert(SecretKeyLine::size == encrypted_offset + encrypted_size);

// The longest passphrase taken, in bytes.
constexpr std::size_t passphrase_max = 1024;

[[noreturn]] void not_a_secret_key(const std::string& path, const std::string& fault) {
    throw Failure(format("*** Secret key file '%s' is not a minisign secret key: %s\n", path.c_str(), fault.c_str()));
}

// As ssh refuses a private key that others may read: a key file, or a
// passphrase file, that is open to others (a regular file, or a FIFO
// another user could open) has been given away already, and so has one
// that another user owns (root's own are taken).
void refuse_open_to_others(const InputFile& file, const char* what) {
    const mode_t mode = file.status().st_mode;
    if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
        return;
    }
    const uid_t owner = file.status().st_uid;
    if (owner != ::geteuid() && owner != 0) {
        throw Failure(format("*** %s file '%s' belongs to another user (uid %u): only its owner may sign with it\n",
                             what, file.path().c_str(), static_cast<unsigned>(owner)));
    }
    if ((mode & 077) != 0) {
        throw Failure(
            format("*** %s file '%s' is open to others (mode %04o): make it yours alone with chmod 600 '%s'\n", what,
                   file.path().c_str(), static_cast<unsigned>(mode & 07777), file.path().c_str()));
    }
}

// A passphrase and its length, in memory of its own.
struct Passphrase {
    SecureBytes bytes{passphrase_max + 1};
    std::size_t length = 0;
};

// From a file (a CI secret): its whole text, but for one final newline.
// Returns the file's status.
struct stat read_passphrase_file(Io& io, const std::string& path, Passphrase& passphrase) {
    InputFile file(io, path, InputFile::Kind::stream, "passphrase");
    refuse_open_to_others(file, "Passphrase");
    const auto length = file.read_whole(passphrase.bytes.span().first(passphrase_max));
    if (!length) {
        throw Failure(format("*** Passphrase file '%s' holds more than %zu bytes\n", path.c_str(), passphrase_max));
    }
    passphrase.length = *length;
    if (passphrase.length > 0 && passphrase.bytes.data()[passphrase.length - 1] == '\n') {
        --passphrase.length;
    }
    return file.status();
}

// Writes all of `text` to the terminal; what the terminal refuses is not
// worth failing the run for.
void tell_terminal(int fd, const std::string& text) {
    (void)!::write(fd, text.data(), text.size());
}

// From the terminal, with its echo off, and back on afterwards (a signal
// that ends the run puts it back too).
void ask_passphrase(const std::string& key_path, Passphrase& passphrase) {
    const Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct termios settings {};
    if (!tty.valid() || ::tcgetattr(tty.get(), &settings) != 0) {
        throw Failure(
            format("*** Secret key file '%s' is encrypted, and there is no terminal to ask its passphrase "
                   "on: give --passphrase-file=FILE\n",
                   key_path.c_str()));
    }
    struct termios quiet = settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    const std::string prompt = format("Passphrase for secret key '%s': ", key_path.c_str());
    {
        const InterruptBlock block;
        arm_terminal_restore(tty.get(), settings, quiet, prompt.c_str());
        if (::tcsetattr(tty.get(), TCSAFLUSH, &quiet) != 0) {
            disarm_terminal_restore();
            throw Failure(format("*** Couldn't turn off the terminal's echo to ask the passphrase of '%s': %s\n",
                                 key_path.c_str(), error_text(errno).c_str()));
        }
    }
    // Asked once nothing typed can show.
    tell_terminal(tty.get(), prompt);
    unsigned char* const text = passphrase.bytes.data();
    std::size_t length = 0;
    bool ended = false;
    int read_error = 0;
    while (!ended && length <= passphrase_max) {
        const ssize_t n = ::read(tty.get(), text + length, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            read_error = errno;
        }
        if (n <= 0 || text[length] == '\n') {
            ended = true;
        } else {
            ++length;
        }
    }
    {
        // Disarmed first: a SIGCONT now must not turn the echo off again.
        const InterruptBlock block;
        disarm_terminal_restore();
        (void)::tcsetattr(tty.get(), TCSAFLUSH, &settings);
    }
    if (read_error != 0) {
        throw Failure(format("*** Couldn't read the passphrase of '%s' from the terminal: %s\n", key_path.c_str(),
                             error_text(read_error).c_str()));
    }
    if (length > passphrase_max) {
        throw Failure(
            format("*** The passphrase of '%s' is longer than %zu bytes\n", key_path.c_str(), passphrase_max));
    }
    passphrase.length = length;
}

// Undoes the passphrase's encryption of the key id, the secret key and the
// checksum: they were XORed with scrypt's output.
void decrypt(const std::string& path, unsigned char* line, const Passphrase& passphrase) {
    const std::uint64_t opslimit = load_le64(line + opslimit_offset);
    const std::uint64_t memlimit = load_le64(line + memlimit_offset);
    SecureBytes stream(encrypted_size);
    if (memlimit > SIZE_MAX ||
        ::crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(),
                                             reinterpret_cast<const char*>(passphrase.bytes.data()), passphrase.length,
                                             line + salt_offset, opslimit, static_cast<std::size_t>(memlimit)) != 0) {
        throw Failure(
            format("*** Couldn't decrypt secret key file '%s': its scrypt parameters ask for %llu operations "
                   "and %llu bytes of memory, which this machine could not give\n",
                   path.c_str(), static_cast<unsigned long long>(opslimit), static_cast<unsigned long long>(memlimit)));
    }
    for (std::size_t i = 0; i < encrypted_size; ++i) {
        line[encrypted_offset + i] ^= stream.data()[i];
    }
}

// Whether the checksum holds: the BLAKE2b-256 of "Ed", the key id and the
// secret key.
bool checksum_matches(const unsigned char* line) {
    SecureBytes checksum(checksum_size);
    ::crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, checksum_size);
    ::crypto_generichash_update(&state, line, 2);
    ::crypto_generichash_update(&state, line + key_id_offset, minisign::key_id_size + SecretKey::size);
    ::crypto_generichash_final(&state, checksum.data(), checksum_size);
    ::sodium_memzero(&state, sizeof state);
    return ::sodium_memcmp(checksum.data(), line + checksum_offset, checksum_size) == 0;
}

// Whether the secret key's second half is the public key of its first
// (the seed): a damaged key is found before it signs what nothing
// verifies.
bool halves_match(const unsigned char* secret) {
    std::array<unsigned char, minisign::public_key_size> public_key{};
    SecureBytes derived(SecretKey::size);
    ::crypto_sign_seed_keypair(public_key.data(), derived.data(), secret);
    return ::sodium_memcmp(public_key.data(), secret + SecretKey::size - minisign::public_key_size,
                           public_key.size()) == 0;
}

}  // namespace

std::array<unsigned char, minisign::public_key_size> SecretKey::public_key() const {
    std::array<unsigned char, minisign::public_key_size> key{};
    ::crypto_sign_ed25519_sk_to_pk(key.data(), secret_.data());
    return key;
}

minisign::SignatureBytes SecretKey::sign(std::span<const unsigned char> message) const {
    minisign::SignatureBytes signature{};
    ::crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
    return signature;
}

std::unique_ptr<SecretKeyLine> decode_secret_key(std::string_view text, const std::string& path) {
    start_sodium();
    if (std::holds_alternative<minisign::PublicKey>(minisign::parse_public_key(text))) {
        throw Failure(
            format("*** '%s' is a minisign public key: --sign takes the secret key, which minisign -G "
                   "writes beside it\n",
                   path.c_str()));
    }
    const std::vector<std::string_view> lines = minisign::text_lines(text);
    if (lines.size() != 2) {
        not_a_secret_key(path, lines.size() < 2 ? "it has fewer than two lines" : "it has more than two lines");
    }
    if (!lines[0].starts_with(minisign::untrusted_prefix)) {
        not_a_secret_key(path, "its first line does not begin with \"untrusted comment: \"");
    }
    auto line = std::make_unique<SecretKeyLine>();
    if (std::string fault = minisign::decode_base64(lines[1], line->bytes.span()); !fault.empty()) {
        not_a_secret_key(path, "its second line " + fault);
    }
    const unsigned char* const bytes = line->bytes.data();
    line->encrypted = bytes[2] == 'S' && bytes[3] == 'c';
    if (bytes[0] != 'E' || bytes[1] != 'd' || !(line->encrypted || (bytes[2] == 0 && bytes[3] == 0)) ||
        bytes[4] != 'B' || bytes[5] != '2') {
        not_a_secret_key(path, format("its algorithms are 0x%02x%02x%02x%02x%02x%02x, not minisign's \"Ed\", \"Sc\" "
                                      "(or none) and \"B2\"",
                                      bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]));
    }
    return line;
}

std::unique_ptr<SecretKey> key_of(const SecretKeyLine& line, const std::string& path) {
    const unsigned char* const bytes = line.bytes.data();
    // minisign leaves the checksum of a key without a passphrase at zero.
    const bool checksummed = line.encrypted || !::sodium_is_zero(bytes + checksum_offset, checksum_size);
    if (checksummed && !checksum_matches(bytes)) {
        throw Failure(line.encrypted
                          ? format("*** Wrong passphrase for secret key file '%s'\n", path.c_str())
                          : format("*** Secret key file '%s' is damaged: its checksum does not match\n", path.c_str()));
    }
    if (!halves_match(bytes + secret_offset)) {
        throw Failure(
            format("*** Secret key file '%s' is damaged: its public half is not its secret half's\n", path.c_str()));
    }
    auto key = std::make_unique<SecretKey>();
    std::copy_n(bytes + key_id_offset, minisign::key_id_size, key->key_id_.begin());
    std::memcpy(key->secret_.data(), bytes + secret_offset, SecretKey::size);
    return key;
}

std::unique_ptr<SecretKey> read_secret_key(Io& io, const std::string& path,
                                           const std::optional<std::string>& passphrase_path) {
    start_sodium();
    InputFile file(io, path, InputFile::Kind::stream, "secret key");
    refuse_open_to_others(file, "Secret key");
    // An unencrypted key's text is the key itself: it is kept as the key is.
    SecureBytes text(minisign::key_file_max);
    const auto length = file.read_whole(text.span());
    if (!length) {
        not_a_secret_key(path, format("it is longer than %zu bytes", minisign::key_file_max));
    }
    const std::unique_ptr<SecretKeyLine> line =
        decode_secret_key({reinterpret_cast<const char*>(text.data()), *length}, path);
    std::vector<SecretKey::Source> sources{{"secret key", file.status()}};
    // A passphrase file is read, checked and kept from being replaced even
    // for a key that needs none: it was named, so it is a secret.
    Passphrase passphrase;
    if (passphrase_path) {
        sources.push_back({"passphrase", read_passphrase_file(io, *passphrase_path, passphrase)});
    }
    if (line->encrypted) {
        if (!passphrase_path) {
            ask_passphrase(path, passphrase);
        }
        decrypt(path, line->bytes.data(), passphrase);
    }
    std::unique_ptr<SecretKey> key = key_of(*line, path);
    key->sources_ = std::move(sources);
    return key;
}

}  // namespace divezedoroze

// The key and signature parsers of the signature check against a plain
// whole-buffer reference written here: the same verdict (sound or not),
// and when sound, the same bytes handed to the verify function, whether
// the file comes in one call or in the chunks the fuzzer chooses, and
// whether the context is copied away and resumed at a point it chooses;
// the trusted comment is there until the first feed, and not after it.
//
// The input: 4 control bytes (chunk sizes, the resume point, what the
// rest is), then a public key file or a signature file. A signature file
// is checked against the key of tests/signature_sample.h.
#include <libutils/signature_check.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const char sample_key[] =
    "untrusted comment: minisign public key 2F43E6038246034C\n"
    "RWRMA0aCA+ZDL9Z2pgRAIzBhEGsOCGlKCkKvU4+vWeyMUxD05mgZgy+6\n";

// Base64 as minisign writes it: quanta of four, "=" or "==" only at the
// end, no bits under the padding.
std::optional<Bytes> decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    Bytes out;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const std::size_t value = alphabet.find(text[i]);
        if (value == std::string::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xFFu));
        }
    }
    if ((bits & ((1u << held) - 1u)) != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::string_view>> lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (out.size() != count) {
        return std::nullopt;
    }
    return out;
}

bool comment(std::string_view line, std::string_view prefix, std::size_t longest) {
    return line.substr(0, prefix.size()) == prefix && line.size() <= prefix.size() + longest;
}

// What the verify function is handed: the global signature and its
// message (signature then trusted comment), and the public key.
struct Handed {
    Bytes global;
    Bytes message;
    Bytes key;
};

std::optional<Bytes> reference_key(std::string_view text) {
    const auto parts = lines(text, 2);
    if (!parts || !comment((*parts)[0], "untrusted comment: ", 1024)) {
        return std::nullopt;
    }
    auto key = decode((*parts)[1]);
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
        return std::nullopt;
    }
    return key;
}

std::optional<Handed> reference_signature(std::string_view text, const Bytes& key) {
    const auto parts = lines(text, 4);
    if (!parts || !comment((*parts)[0], "untrusted comment: ", 1024) ||
        !comment((*parts)[2], "trusted comment: ", DZ_SIG_COMMENT_MAX)) {
        return std::nullopt;
    }
    const auto line = decode((*parts)[1]);
    const auto global = decode((*parts)[3]);
    if (!line || line->size() != 74 || (*line)[0] != 'E' || (*line)[1] != 'D' || !global || global->size() != 64 ||
        !std::equal(line->begin() + 2, line->begin() + 10, key.begin() + 2)) {
        return std::nullopt;
    }
    Handed handed{*global, Bytes(line->begin() + 10, line->end()), Bytes(key.begin() + 10, key.end())};
    const std::string_view trusted = (*parts)[2].substr(17);
    handed.message.insert(handed.message.end(), trusted.begin(), trusted.end());
    return handed;
}

Handed seen;

int accept_and_record(const unsigned char signature[64], const unsigned char* message, std::size_t length,
                      const unsigned char public_key[32]) {
    seen =
        Handed{Bytes(signature, signature + 64), Bytes(message, message + length), Bytes(public_key, public_key + 32)};
    return 0;
}

void require_at(bool ok, const char* what, int line) {
    if (!ok) {
        (void)std::fprintf(stderr, "fuzz_signature_check.cpp:%d: %s\n", line, what);
        std::abort();
    }
}
#define require(ok) require_at((ok), #ok, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t controls = 4;
    if (size < controls) {
        return 0;
    }
    const std::uint8_t* control = data;
    const std::string_view text(reinterpret_cast<const char*>(data + controls), size - controls);
    const bool key_file = (control[3] & 1u) != 0;
    const std::size_t resume_at = (std::size_t{control[2]} * 7u) % (text.size() + 1);

    // A key file alone: the one-call verdict against the reference.
    if (key_file) {
        dz_sig sig;
        dz_sig_init(&sig);
        const dz_sig_result result = dz_sig_key_text(&sig, text.data(), text.size());
        require((result == DZ_SIG_OK) == reference_key(text).has_value());
        require(result == dz_sig_status(&sig));
        return 0;
    }

    const auto key = reference_key(sample_key);
    require(key.has_value());
    const auto want = reference_signature(text, *key);

    // One call.
    dz_sig whole;
    dz_sig_init(&whole);
    require(dz_sig_key_text(&whole, sample_key, sizeof sample_key - 1) == DZ_SIG_OK);
    require(dz_sig_signature_text(&whole, text.data(), text.size()) == dz_sig_status(&whole));
    seen = Handed{};
    const dz_sig_result result = dz_sig_signature_end(&whole, accept_and_record);
    require((result == DZ_SIG_OK) == want.has_value());
    if (want) {
        require(seen.global == want->global && seen.message == want->message && seen.key == want->key);
        std::size_t length = 0;
        const char* trusted = dz_sig_trusted_comment(&whole, &length);
        require(trusted != nullptr && length + 64 == want->message.size() &&
                std::memcmp(trusted, want->message.data() + 64, length) == 0);
        // The first feed, even of nothing, starts the hash in its place.
        require(dz_sig_feed(&whole, nullptr, 0) == DZ_SIG_OK);
        require(dz_sig_trusted_comment(&whole, &length) == nullptr && length == 0);
    }

    // Chunks of the sizes the control bytes give, with the context copied
    // through plain bytes at the resume point.
    dz_sig sig;
    dz_sig_init(&sig);
    dz_sig_key_text(&sig, sample_key, sizeof sample_key - 1);
    std::size_t at = 0;
    std::size_t chunk = 0;
    while (at < text.size()) {
        std::size_t n = 1 + control[chunk++ % 2] % 61u;
        n = std::min(n, text.size() - at);
        if (at < resume_at && at + n > resume_at) {
            n = resume_at - at;
        }
        dz_sig_signature_text(&sig, text.data() + at, n);
        at += n;
        if (at == resume_at) {
            unsigned char saved[sizeof sig];
            std::memcpy(saved, &sig, sizeof saved);
            std::memset(&sig, 0x5A, sizeof sig);
            std::memcpy(&sig, saved, sizeof saved);
        }
    }
    require(dz_sig_signature_end(&sig, accept_and_record) == result);
    return 0;
}

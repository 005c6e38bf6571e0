// BLAKE2b-512 through libsodium, streaming: the hash minisign signs, taken
// of an image in the same pass that writes or reads its bytes.
#pragma once

#include <sodium.h>

#include <array>
#include <span>

namespace divezedoroze {

inline constexpr std::size_t blake2b_512_size = 64;
using Blake2b512 = std::array<unsigned char, blake2b_512_size>;

class Blake2b {
public:
    // Throws a Failure when libsodium cannot start.
    Blake2b();

    void update(std::span<const unsigned char> bytes);

    // The hash of every byte given. The state is spent: call once.
    Blake2b512 digest();

private:
    crypto_generichash_state state_{};
};

// Starts libsodium (once; it may be called again); throws a Failure when
// it cannot.
void start_sodium();

}  // namespace divezedoroze

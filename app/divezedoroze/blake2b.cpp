/*
 * Streams bytes into libsodium's keyless BLAKE2b with a 64-byte output: construction starts
 * libsodium and opens the state, update adds bytes in order, and digest finishes that state once.
 */
#include "blake2b.h"

#include "failure.h"

namespace divezedoroze {

void start_sodium() {
    // 1 when it was already started: both are fine.
    if (::sodium_init() < 0) {
        throw Failure("*** Couldn't start libsodium, which signs and checks signatures\n");
    }
}

Blake2b::Blake2b() {
    start_sodium();
    ::crypto_generichash_init(&state_, nullptr, 0, blake2b_512_size);
}

void Blake2b::update(std::span<const unsigned char> bytes) {
    // Empty spans are skipped outright.
    if (!bytes.empty()) {
        ::crypto_generichash_update(&state_, bytes.data(), bytes.size());
    }
}

Blake2b512 Blake2b::digest() {
    Blake2b512 hash{};
    ::crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
}

}  // namespace divezedoroze

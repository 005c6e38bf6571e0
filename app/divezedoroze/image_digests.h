// The digests taken of an image as its bytes pass, in the pass that writes
// or reads them: SHA-256 of the image and of its bitstream (--sha256), and
// the BLAKE2b-512 of the image that its signature signs. Each is taken
// only when asked for.
#pragma once

#include "blake2b.h"
#include "image_facts.h"
#include "sha256.h"

#include <optional>
#include <span>

namespace divezedoroze {

struct ImageDigests {
    std::optional<Sha256> image_sha256;
    std::optional<Sha256> bitstream_sha256;
    std::optional<Blake2b> image_blake2b;

    void add_image(std::span<const unsigned char> bytes) {
        if (image_sha256) {
            image_sha256->update(bytes);
        }
        if (image_blake2b) {
            image_blake2b->update(bytes);
        }
    }
    void add_bitstream(std::span<const unsigned char> bytes) {
        if (bitstream_sha256) {
            bitstream_sha256->update(bytes);
        }
    }

    // Puts the digests into `facts`: only those of bytes read whole. The
    // digests are spent.
    void finish(ImageFacts& facts, bool image_whole, bool bitstream_whole) {
        if (image_whole && image_sha256) {
            facts.image_sha256 = image_sha256->hex_digest();
        }
        if (image_whole && image_blake2b) {
            facts.image_blake2b = image_blake2b->digest();
        }
        if (bitstream_whole && bitstream_sha256) {
            facts.bitstream_sha256 = bitstream_sha256->hex_digest();
        }
    }
};

}  // namespace divezedoroze

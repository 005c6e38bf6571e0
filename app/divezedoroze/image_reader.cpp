#include "image_reader.h"

#include "block_buffer.h"
#include "crc32.h"
#include "failure.h"
#include "held_back_tail.h"

#include <algorithm>
#include <cstddef>

namespace divezedoroze {

namespace {

// The trailer byte and the CRC: held back until the end of the file shows
// which bytes they are.
constexpr std::size_t tail_size = 5;

// Fills `buffer` as far as the file allows; returns the bytes read.
std::size_t read_fully(InputFile& image, std::span<unsigned char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::size_t got = image.read_block(buffer.subspan(filled));
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

}  // namespace

ImageFacts read_image(InputFile& image, OutputFile* payload, ImageDigests* digests) {
    BlockBuffer buffer;
    const std::span<unsigned char> block = buffer.span();

    const std::span<unsigned char, IMAGE_PAYLOAD_OFFSET> header_bytes = buffer.span().first<IMAGE_PAYLOAD_OFFSET>();
    const std::size_t header_length = read_fully(image, header_bytes);
    if (header_length < IMAGE_PAYLOAD_OFFSET) {
        throw Failure(format("Image '%s' is too short for its headers (%zu of %u bytes)\n", image.path().c_str(),
                             header_length, IMAGE_PAYLOAD_OFFSET));
    }
    ImageFacts facts;
    facts.headers = decode_headers(header_bytes);
    facts.computed_checksum = checksum_of(facts.headers.fpga);
    u32 crc = crc32_partial(0, header_bytes.data(), header_bytes.size());
    Sha256* const image_digest = digests != nullptr ? &digests->image : nullptr;
    Sha256* const bitstream_digest = digests != nullptr ? &digests->bitstream : nullptr;
    update_if(image_digest, header_bytes);

    // Everything after the headers streams through the CRC, but for the
    // last five bytes seen so far, which may turn out to be the trailer
    // byte and the CRC.
    const u32 payload_size = facts.headers.fpga.payload_size;
    HeldBackTail<tail_size> tail;
    const std::uint64_t allowed = facts.expected_length() - IMAGE_PAYLOAD_OFFSET;
    std::uint64_t position = 0;  // bytes after the headers so far
    for (;;) {
        // Past the length the headers allow, one more read tells a file
        // that ends there from one that goes on (an endless stream, say).
        const bool past_allowed = position > allowed;
        const std::size_t got = image.read_block(block);
        if (got == 0) {
            break;
        }
        if (past_allowed) {
            position += got;
            facts.cut_short = true;
            break;
        }
        if (position < payload_size) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(got, payload_size - position));
            if (payload != nullptr) {
                payload->write(block.first(wanted));
            }
            update_if(bitstream_digest, block.first(wanted));
        }
        update_if(image_digest, block.first(got));
        position += got;
        tail.feed(block.first(got),
                  [&crc](std::span<const unsigned char> run) { crc = crc32_partial(crc, run.data(), run.size()); });
    }
    facts.file_length = IMAGE_PAYLOAD_OFFSET + position;
    if (facts.has_trailer()) {
        const std::span<const unsigned char> last = tail.bytes();
        facts.trailer = last[0];
        facts.stored_crc = load_le32(last.data() + 1);
        facts.computed_crc = crc32_partial(crc, last.data(), 1);
    }
    if (digests != nullptr) {
        // Only what was read whole has a digest.
        if (!facts.cut_short) {
            facts.image_sha256 = digests->image.hex_digest();
        }
        if (facts.cut_short || position >= payload_size) {
            facts.bitstream_sha256 = digests->bitstream.hex_digest();
        }
    }
    return facts;
}

}  // namespace divezedoroze

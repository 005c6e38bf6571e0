#include "image_reader.h"

#include "block_buffer.h"
#include "failure.h"

#include <cstddef>

namespace divezedoroze {

namespace {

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

ImageRead read_image(InputFile& image, ByteSink* payload, ImageDigests* digests, OnFailedHeaders on_failed_headers) {
    BlockBuffer buffer;
    const std::span<unsigned char> block = buffer.span();
    ImageDigests unasked;
    ImageDigests& taken = digests != nullptr ? *digests : unasked;

    const std::span<unsigned char> header_bytes = block.first(IMAGE_PAYLOAD_OFFSET);
    const std::size_t header_length = read_fully(image, header_bytes);
    if (header_length < IMAGE_PAYLOAD_OFFSET) {
        throw Failure(format("Image '%s' is too short for its headers (%zu of %u bytes)\n", image.path().c_str(),
                             header_length, IMAGE_PAYLOAD_OFFSET));
    }
    dz_check check{};
    dz_check_init(&check, no_payload_limit);
    dz_check_feed_with(&check, header_bytes.data(), header_bytes.size(), nullptr, image_check_crc());
    taken.add_image(header_bytes);
    // The early verdict: an image whose headers fail is read no further.
    if (on_failed_headers == OnFailedHeaders::stop && dz_check_status(&check) == DZ_FAILED) {
        return ImageRead{facts_of(check), failures_of(check), std::nullopt};
    }

    dz_fields fields{};
    dz_check_fields(&check, &fields);
    const std::uint64_t allowed = std::uint64_t{fields.payload_size} + IMAGE_OVERHEAD;
    std::uint64_t length = IMAGE_PAYLOAD_OFFSET;
    std::uint64_t payload_seen = 0;
    bool went_on = false;
    for (;;) {
        // Past the length the headers allow, one more read tells a file
        // that ends there from one that goes on (an endless stream, say).
        const bool past_allowed = length > allowed;
        const std::size_t got = image.read_block(block);
        if (got == 0) {
            break;
        }
        if (past_allowed) {
            went_on = true;
            break;
        }
        dz_span span{};
        dz_check_feed_with(&check, block.data(), got, &span, image_check_crc());
        const std::span<const unsigned char> bitstream = block.subspan(span.offset, span.length);
        if (payload != nullptr && !bitstream.empty()) {
            payload->write(bitstream);
        }
        taken.add_bitstream(bitstream);
        taken.add_image(block.first(got));
        payload_seen += span.length;
        length += got;
    }
    if (went_on) {
        dz_check_stop(&check);
    } else {
        dz_check_finish(&check);
    }
    ImageRead read{facts_of(check), failures_of(check), std::nullopt};
    // Only what was read whole has a digest.
    taken.finish(read.facts, !went_on, payload_seen == fields.payload_size);
    return read;
}

}  // namespace divezedoroze

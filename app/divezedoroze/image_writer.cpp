#include "image_writer.h"

#include "block_buffer.h"
#include "image_format.h"
#include "image_verdict.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

namespace divezedoroze {

namespace {

// The image header for an image of a `bin_size`-byte bitstream.
image_header_t build_fpga_image(u32 backup, u32 subtype, u32 major, u32 minor, u32 revision, u32 build, u32 bin_size) {
    image_header_t header{};
    header.ih_magic = IH_MAGIC;
    header.ih_version = IH_VERSION;
    header.ih_type = backup != 0 ? IH_TYPE_FPGA_DIAGNOSTIC : IH_TYPE_FPGA;
    header.ih_subtype = subtype;
    header.ih_code_size = bin_size + IMAGE_CODE_SIZE_EXTRA;  // modulo 2^32
    header.ih_size = IH_SIZE;
    header.ih_controller_version_min = IH_CONTROLLER_VERSION;
    header.ih_controller_version_max = IH_CONTROLLER_VERSION;
    header.ih_code_version_a = static_cast<u16>(major);
    header.ih_code_version_b = static_cast<u16>(minor);
    header.ih_code_version_c = static_cast<u16>(revision);
    header.ih_code_version_d = static_cast<u16>(build);
    return header;
}

static_assert(image_block_size >= IMAGE_PAYLOAD_OFFSET, "both headers are staged whole");

// Stages bytes in the run's block buffer on their way out, feeding them in
// runs, as they are flushed, to the image check, which keeps their CRC and
// judges the image written as the reader judges an image read.
class ImageWriter {
public:
    // `buffer` must hold both headers, so that they are staged whole.
    ImageWriter(OutputFile& out, std::span<unsigned char, image_block_size> buffer, ImageDigests* digests)
        : out_(out), buffer_(buffer), digests_(digests) {
        dz_check_init(&check_, no_payload_limit);
    }

    // emit_ feeds the CRC only; add_ feeds the CRC and the header checksum.
    void emit_u8(u32 val) {
        const auto byte = static_cast<unsigned char>(val & 0xFFu);
        put(&byte, 1);
    }
    void emit_u16(u32 val) {
        unsigned char bytes[2];
        store_le(bytes, val, sizeof bytes);
        put(bytes, sizeof bytes);
    }
    void emit_u32(u32 val) {
        unsigned char bytes[4];
        store_le(bytes, val, sizeof bytes);
        put(bytes, sizeof bytes);
    }
    void add_header_byte(u32 data) {
        emit_u8(data);
        checksum_ += data & 0xFFu;
    }
    void add_uint16(u32 data) {
        add_header_byte(data & 0xFFu);
        add_header_byte((data >> 8) & 0xFFu);
    }
    void add_uint32(u32 data) {
        for (int i = 0; i < 4; ++i) {
            add_header_byte((data >> (8 * i)) & 0xFFu);
        }
    }

    // Copies exactly `size` bytes of `rbf`; an input that ends sooner or
    // fails to read is a Failure.
    void copy_payload(InputFile& rbf, u32 size) {
        std::size_t remaining = size;
        while (remaining > 0) {
            if (staged_ == buffer_.size()) {
                flush();
            }
            const std::size_t want = std::min(remaining, buffer_.size() - staged_);
            const std::size_t got = rbf.read_block(buffer_.subspan(staged_, want));
            if (got == 0) {
                throw rbf.read_failure(0);  // the input shrank after it was measured
            }
            if (digests_ != nullptr) {
                digests_->add_bitstream(buffer_.subspan(staged_, got));
            }
            staged_ += got;
            remaining -= got;
        }
    }

    // Feeds every staged byte to the check and returns the CRC of every
    // byte so far.
    u32 update_crc() {
        dz_check_feed_with(&check_, buffer_.data() + fed_, staged_ - fed_, nullptr, image_check_crc());
        fed_ = staged_;
        return dz_check_crc(&check_);
    }

    // The check of everything written, once it is all out.
    const dz_check& finish() {
        flush();
        dz_check_finish(&check_);
        return check_;
    }

    u32 checksum() const { return checksum_; }

    // Writes out whatever is staged.
    void flush() {
        update_crc();
        if (digests_ != nullptr) {
            digests_->add_image(buffer_.first(staged_));
        }
        out_.write(buffer_.first(staged_));
        staged_ = 0;
        fed_ = 0;
    }

private:
    void put(const unsigned char* bytes, std::size_t count) {
        if (buffer_.size() - staged_ < count) {
            flush();
        }
        std::memcpy(buffer_.data() + staged_, bytes, count);
        staged_ += count;
    }

    OutputFile& out_;
    std::span<unsigned char> buffer_;
    ImageDigests* digests_;
    std::size_t staged_ = 0;  // bytes in buffer_ waiting to be written
    std::size_t fed_ = 0;     // of those, bytes already checked
    dz_check check_{};
    u32 checksum_ = 0;
};

// The FPGA header's fields but its checksum, which the writer sums as it
// goes.
FpgaHeader build_fpga_header(const PackageOptions& options, const RbfMeasure& measure) {
    FpgaHeader fpga;
    fpga.magic = FPGA_HEADER_MAGIC;
    fpga.version = FPGA_HEADER_VERSION;
    fpga.length = FPGA_HEADER_LENGTH;
    fpga.word = component_version_word(options.component.value, options.version_major, options.version_minor,
                                       options.version_revision);
    fpga.modification_time = measure.modification_time;
    fpga.payload_size = measure.payload_size;
    fpga.flags = options.flags;
    fpga.attributes = static_cast<u8>(options.fpga_revision | options.fpga_power);
    fpga.silicon = options.fpga_silicon;
    return fpga;
}

}  // namespace

ImageRead write_image(const PackageOptions& options, InputFile& rbf, const RbfMeasure& measure, OutputFile& out,
                      ImageDigests* digests) {
    BlockBuffer buffer;
    ImageWriter writer(out, buffer.span(), digests);

    const image_header_t header =
        build_fpga_image(options.diagnostic ? 1 : 0, subtype_for(options.fpga_silicon), options.version_major,
                         options.version_minor, options.version_revision, options.version_build, measure.payload_size);
    // The image header enters the CRC but not the checksum.
    for_each_image_header_field(header, [&writer](auto field) {
        if constexpr (sizeof field == 4) {
            writer.emit_u32(field);
        } else {
            static_assert(sizeof field == 2);
            writer.emit_u16(field);
        }
    });
    // The FPGA header; its checksum covers its first 30 bytes.
    const FpgaHeader fpga = build_fpga_header(options, measure);
    for_each_checksummed_field(fpga, [&writer](auto field) {
        if constexpr (sizeof field == 4) {
            writer.add_uint32(field);
        } else if constexpr (sizeof field == 2) {
            writer.add_uint16(field);
        } else {
            static_assert(sizeof field == 1);
            writer.add_header_byte(field);
        }
    });
    const u16 checksum = static_cast<u16>(writer.checksum() & 0xFFFFu);
    writer.add_uint16(checksum);

    writer.copy_payload(rbf, measure.payload_size);
    writer.emit_u8(IMAGE_TRAILER_BYTE);
    // Everything but the CRC goes out; the CRC only for the bytes measured.
    writer.flush();
    rbf.expect_unchanged();
    const u32 crc = writer.update_crc();
    writer.emit_u32(crc);
    const dz_check& check = writer.finish();

    ImageRead written{facts_of(check), failures_of(check), std::nullopt};
    if (digests != nullptr) {
        digests->finish(written.facts, true, true);
    }
    return written;
}

}  // namespace divezedoroze

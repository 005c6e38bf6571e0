#include "image_writer.h"

#include "crc32.h"
#include "image_format.h"

#include <algorithm>
#include <cstring>

namespace divezedoroze {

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

ImageWriter::ImageWriter(OutputFile& out, std::span<unsigned char> buffer) : out_(out), buffer_(buffer) {}

void ImageWriter::put(const unsigned char* bytes, std::size_t count) {
    if (buffer_.size() - staged_ < count) {
        flush();
    }
    std::memcpy(buffer_.data() + staged_, bytes, count);
    staged_ += count;
}

void ImageWriter::emit_u8(u32 val) {
    const unsigned char byte = static_cast<unsigned char>(val & 0xFFu);
    put(&byte, 1);
}

void ImageWriter::emit_u16(u32 val) {
    unsigned char bytes[2];
    put_le16(bytes, val);
    put(bytes, sizeof bytes);
}

void ImageWriter::emit_u32(u32 val) {
    unsigned char bytes[4];
    put_le32(bytes, val);
    put(bytes, sizeof bytes);
}

void ImageWriter::add_header_byte(u32 data) {
    emit_u8(data);
    checksum_ += data & 0xFFu;
}

void ImageWriter::add_uint16(u32 data) {
    add_header_byte(data & 0xFFu);
    add_header_byte((data >> 8) & 0xFFu);
}

void ImageWriter::add_uint32(u32 data) {
    for (int i = 0; i < 4; ++i) {
        add_header_byte((data >> (8 * i)) & 0xFFu);
    }
}

void ImageWriter::feed_crc() {
    crc_ = crc32_partial(crc_, buffer_.data() + fed_, staged_ - fed_);
    fed_ = staged_;
}

u32 ImageWriter::crc() {
    feed_crc();
    return crc_;
}

void ImageWriter::flush() {
    feed_crc();
    out_.write(buffer_.first(staged_));
    staged_ = 0;
    fed_ = 0;
}

void ImageWriter::copy_payload(InputFile& rbf, u32 size) {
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
        staged_ += got;
        remaining -= got;
    }
}

void write_image(const PackageOptions& options, InputFile& rbf, const RbfMeasure& measure, OutputFile& out) {
    const BlockBuffer buffer;
    ImageWriter writer(out, buffer.span());

    const image_header_t header =
        build_fpga_image(options.diagnostic, subtype_for(options.fpga_silicon), options.version_major,
                         options.version_minor, options.version_revision, options.version_build, measure.output_size);
    writer.emit_u32(header.ih_magic);
    writer.emit_u32(header.ih_version);
    writer.emit_u32(header.ih_type);
    writer.emit_u32(header.ih_subtype);
    writer.emit_u32(header.ih_code_size);
    writer.emit_u32(header.ih_size);
    writer.emit_u32(header.ih_controller_version_min);
    writer.emit_u32(header.ih_controller_version_max);
    writer.emit_u16(header.ih_code_version_a);
    writer.emit_u16(header.ih_code_version_b);
    writer.emit_u16(header.ih_code_version_c);
    writer.emit_u16(header.ih_code_version_d);

    // The FPGA header; its checksum covers its first 30 bytes.
    writer.add_uint16(FPGA_HEADER_MAGIC);
    writer.add_header_byte(FPGA_HEADER_VERSION);
    writer.add_header_byte(FPGA_HEADER_LENGTH);
    writer.add_uint32(component_version_word(options.component, options.version_major, options.version_minor,
                                             options.version_revision));
    writer.add_uint32(measure.modification_time);
    writer.add_uint32(measure.output_size);
    writer.add_uint32(options.flags);
    writer.add_header_byte(static_cast<u32>(options.fpga_revision | options.fpga_power));
    writer.add_header_byte(options.fpga_silicon);
    writer.add_uint16(0);
    writer.add_uint32(0);
    writer.add_uint16(0);
    writer.add_uint16(writer.checksum());

    writer.copy_payload(rbf, measure.output_size);
    writer.emit_u8(IMAGE_TRAILER_BYTE);
    writer.emit_u32(writer.crc());
    writer.flush();
}

}  // namespace divezedoroze

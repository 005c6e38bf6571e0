/*
 * Reads the version fields of an update image strictly forward through HeaderReader and prints
 * them. HeaderReader refills a small buffer from the file only once its last byte is used, and
 * builds 16- and 32-bit values little-endian from single bytes. report_version checks the image
 * header's magic, version and type, reads past fields it does not print, and prints the four code
 * version parts. report_component then checks the FPGA header's magic, version and length and
 * prints its component word. Faults in the image header throw, while a non-FPGA type or an FPGA
 * header fault is only printed to err.
 */
#include "image_report.h"

#include "failure.h"
#include "image_format.h"

#include <cstddef>

namespace divezedoroze {

int HeaderReader::get_header_byte(u8* data) {
    // A new block is read only when the buffered bytes are used up. Once a read gives nothing,
    // ended_ stops any further read, so end of data stays end of data.
    if (position_ == length_) {
        if (ended_) {
            return 0;
        }
        // A block holds at most buffer_'s 48 bytes. A shorter read is fine, because the next
        // refill picks up the rest.
        const std::size_t n = file_.read_block(buffer_);
        if (n == 0) {
            ended_ = true;
            return 0;
        }
        position_ = 0;
        length_ = n;
    }
    *data = buffer_[position_++];
    return 1;
}

int HeaderReader::get_little_endian(std::size_t width, u32* data) {
    std::array<unsigned char, sizeof(u32)> bytes{};
    int result = 1;
    // The loop stops at the first byte that fails, and bytes not read stay zero. For example, a
    // 4-byte read that ends after 0x34 0x12 gives 0x1234 and returns 0.
    for (std::size_t i = 0; i < width && result == 1; ++i) {
        result = get_header_byte(&bytes[i]);
    }
    *data = load_le(bytes.data(), width);  // the bytes already read, when cut short
    return result;
}

int HeaderReader::get_uint16(u16* data) {
    u32 value = 0;
    const int result = get_little_endian(2, &value);
    *data = static_cast<u16>(value);
    return result;
}

int HeaderReader::get_uint32(u32* data) {
    return get_little_endian(4, data);
}

namespace {

// The FPGA header's component/version word, or its complaint.
void report_component(HeaderReader& reader, std::ostream& out, std::ostream& err) {
    u16 data16 = 0;
    // Each check reads its field first. A short read and a wrong value give the same complaint,
    // and the first one ends the report.
    if (reader.get_uint16(&data16) == 0 || data16 != FPGA_HEADER_MAGIC) {
        err << "Not an FPGA header\n";
        return;
    }
    u8 byte = 0;
    if (reader.get_header_byte(&byte) == 0 || byte != FPGA_HEADER_VERSION) {
        err << "Wrong FPGA header version\n";
        return;
    }
    if (reader.get_header_byte(&byte) == 0 || byte != FPGA_HEADER_LENGTH) {
        err << "Wrong FPGA header length\n";
        return;
    }
    u32 data = 0;
    if (reader.get_uint32(&data) == 0) {
        err << "Can't read FPGA version\n";
        return;
    }
    const ComponentVersion packed = unpack_component_version_word(data);
    // The packed parts print in decimal; the component and the whole word also print in hex.
    out << format("UXT component: %d (0x%x) version: %u.%u.%u (0x%x)\n", static_cast<int>(packed.component),
                  packed.component, packed.major, packed.minor, packed.revision, data);
}

}  // namespace

void report_version(InputFile& fp, std::ostream& out, std::ostream& err) {
    HeaderReader reader(fp);
    u32 data = 0;
    // Magic, header version and type must be read first and in this order, since the reader never
    // seeks.
    if (reader.get_uint32(&data) == 0 || data != IH_MAGIC) {
        throw Failure("Not an ekupdate image\n");
    }
    if (reader.get_uint32(&data) == 0 || data != IH_VERSION) {
        throw Failure("Unrecognised header version\n");
    }
    u32 image_type = 0;
    if (reader.get_uint32(&image_type) == 0) {
        throw Failure("Can't read image type\n");
    }
    // Only the two FPGA types go on. Any other type is reported on err and the function returns
    // without throwing.
    if (image_type != IH_TYPE_FPGA && image_type != IH_TYPE_FPGA_DIAGNOSTIC) {
        err << "Not an FPGA image\n";
        return;
    }
    // ih_subtype to ih_controller_version_max are skipped unseen.
    for (std::size_t index = offsetof(image_header_t, ih_subtype); index < offsetof(image_header_t, ih_code_version_a);
         index += sizeof(u32)) {
        // The values are read only to move the reader on. A file that ends inside them is an image
        // header fault, so it throws.
        if (reader.get_uint32(&data) == 0) {
            throw Failure("Couldn't read ekupdate header\n");
        }
    }
    // The four code version parts are read as u16 each, in header order a, b, c, d.
    std::array<u16, 4> version{};
    for (u16& part : version) {
        if (reader.get_uint16(&part) == 0) {
            throw Failure("Couldn't read ekupdate header (version)\n");
        }
    }
    out << format("\ndudedera %sFPGA version %d.%d.%d.%d\n", image_type == IH_TYPE_FPGA_DIAGNOSTIC ? "diagnostic " : "",
                  version[0], version[1], version[2], version[3]);
    // What follows is read as the FPGA header by the same reader, so bytes it already buffered
    // carry over.
    report_component(reader, out, err);
}

}  // namespace divezedoroze

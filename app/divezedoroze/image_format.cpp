#include "image_format.h"

#include <algorithm>
#include <cassert>

namespace divezedoroze {

namespace {

struct SiliconName {
    std::string_view name;
    u8 code;
};

constexpr std::array<SiliconName, 8> silicon_names{{
    {"A3", FPGA_SILICON_A3},
    {"A4", FPGA_SILICON_A4},
    {"A5", FPGA_SILICON_A5},
    {"A7", FPGA_SILICON_A7},
    {"D3", FPGA_SILICON_D3},
    {"D4", FPGA_SILICON_D4},
    {"D5", FPGA_SILICON_D5},
    {"D7", FPGA_SILICON_D7},
}};

// Reads each field visited from `bytes`, in order.
class FieldDecoder {
public:
    explicit FieldDecoder(const unsigned char* bytes) : next_(bytes) {}

    template <typename Field>
    void operator()(Field& field) {
        field = static_cast<Field>(load_le(next_, sizeof field));
        next_ += sizeof field;
    }

private:
    const unsigned char* next_;
};

}  // namespace

std::optional<u8> silicon_code(std::string_view name) {
    const auto* entry = std::find_if(silicon_names.begin(), silicon_names.end(),
                                     [name](const SiliconName& e) { return e.name == name; });
    return entry != silicon_names.end() ? std::optional<u8>(entry->code) : std::nullopt;
}

std::optional<std::string_view> silicon_name(u8 code) {
    const auto* entry = std::find_if(silicon_names.begin(), silicon_names.end(),
                                     [code](const SiliconName& e) { return e.code == code; });
    return entry != silicon_names.end() ? std::optional<std::string_view>(entry->name) : std::nullopt;
}

u32 subtype_for(u8 silicon) {
    assert(silicon < subtype_map.size());
    return subtype_map.at(silicon);  // checked in release builds too
}

ImageHeaders decode_headers(std::span<const unsigned char, IMAGE_PAYLOAD_OFFSET> bytes) {
    ImageHeaders headers;
    for_each_image_header_field(headers.image, FieldDecoder(bytes.data()));
    const unsigned char* fpga = bytes.data() + FPGA_HEADER_OFFSET;
    for_each_checksummed_field(headers.fpga, FieldDecoder(fpga));
    headers.fpga.checksum = load_le16(fpga + FPGA_HEADER_CHECKSUM_OFFSET);
    return headers;
}

u16 checksum_of(const FpgaHeader& fpga) {
    u32 sum = 0;
    for_each_checksummed_field(fpga, [&sum](const auto& field) {
        for (std::size_t i = 0; i < sizeof field; ++i) {
            sum += (static_cast<u32>(field) >> (8 * i)) & 0xFFu;
        }
    });
    return static_cast<u16>(sum & 0xFFFFu);
}

}  // namespace divezedoroze

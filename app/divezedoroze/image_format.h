// The update image, described once: the fields of both headers in file
// order, the component/version word, the component ranges, the silicon
// names and the magic as bytes, for the writer, the listing and the
// report. The shared headers hold what the update tool needs too: the
// constants in <libutils/image.h>, and the check of a whole image, which
// decodes the headers itself, in <libutils/image_check.h>.
#pragma once

#include "little_endian.h"

#include <libutils/image.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace divezedoroze {

inline constexpr std::array<u32, FPGA_SILICON_CODES> subtype_map = FPGA_SUBTYPE_MAP;

// The silicon code of a name ("A3" .. "D7", case-sensitive, whole name).
std::optional<u8> silicon_code(std::string_view name);

// The name of a silicon code, or nullopt for an unnamed code.
std::optional<std::string_view> silicon_name(u8 code);

// The subtype for a silicon code below FPGA_SILICON_CODES.
u32 subtype_for(u8 silicon);

// The image magic as a file begins with it.
inline constexpr std::array<unsigned char, 4> image_magic_bytes = [] {
    std::array<unsigned char, 4> bytes{};
    store_le(bytes.data(), IH_MAGIC, bytes.size());
    return bytes;
}();

// Component numbers, inclusive bounds: packaging writes one from the
// default range, or with --quillomere from the internal one.
struct ComponentRange {
    u32 min_component;
    u32 max_component;
    constexpr bool contains(u32 component) const { return component >= min_component && component <= max_component; }
};
inline constexpr ComponentRange default_component_range{0x2000u, 0x3FFFu};
inline constexpr ComponentRange internal_component_range{0x0000u, 0x1FFFu};
inline constexpr u32 default_component = default_component_range.min_component;

// The component/version word: bits 31..16 the component, 15..12 the
// version major, 11..4 the minor, 3..0 the revision (the low bits of
// each); the build has no place in it.
struct ComponentVersion {
    u32 component;
    u32 major;
    u32 minor;
    u32 revision;
};

constexpr u32 component_version_word(u32 component, u32 major, u32 minor, u32 revision) {
    return (component << 16) | ((major & 0xFu) << 12) | ((minor & 0xFFu) << 4) | (revision & 0xFu);
}

constexpr ComponentVersion unpack_component_version_word(u32 word) {
    return ComponentVersion{word >> 16, (word >> 12) & 0xFu, (word >> 4) & 0xFFu, word & 0xFu};
}

// The FPGA header's fields, 32 bytes at file offset 40.
struct FpgaHeader {
    u16 magic = 0;
    u8 version = 0;
    u8 length = 0;
    u32 word = 0;  // component/version word
    u32 modification_time = 0;
    u32 payload_size = 0;
    u32 flags = 0;
    u8 attributes = 0;
    u8 silicon = 0;
    std::array<u8, FPGA_HEADER_CHECKSUM_OFFSET - FPGA_HEADER_RESERVED_OFFSET> reserved{};
    u16 checksum = 0;  // the sum of the 30 bytes before it
};

// Both headers: the 72 bytes before the payload.
struct ImageHeaders {
    image_header_t image{};
    FpgaHeader fpga{};
};

// Hands every field of the image header to `visit`, in file order; each
// field takes sizeof(field) bytes.
template <typename Header, typename Visit>
constexpr void for_each_image_header_field(Header& h, Visit&& visit) {
    visit(h.ih_magic);
    visit(h.ih_version);
    visit(h.ih_type);
    visit(h.ih_subtype);
    visit(h.ih_code_size);
    visit(h.ih_size);
    visit(h.ih_controller_version_min);
    visit(h.ih_controller_version_max);
    visit(h.ih_code_version_a);
    visit(h.ih_code_version_b);
    visit(h.ih_code_version_c);
    visit(h.ih_code_version_d);
}

// Hands the FPGA header's fields before its checksum to `visit`, in file
// order: the 30 bytes the checksum covers. The checksum follows them.
template <typename Header, typename Visit>
constexpr void for_each_checksummed_field(Header& h, Visit&& visit) {
    visit(h.magic);
    visit(h.version);
    visit(h.length);
    visit(h.word);
    visit(h.modification_time);
    visit(h.payload_size);
    visit(h.flags);
    visit(h.attributes);
    visit(h.silicon);
    for (auto& byte : h.reserved) {
        visit(byte);
    }
}

namespace layout {

// Where a walk over the fields of `Struct` reaches `member`.
template <typename Struct, typename Field, typename Walk>
constexpr std::size_t offset_in_walk(Field Struct::*member, Walk walk) {
    Struct s{};
    std::size_t offset = 0;
    std::size_t found = SIZE_MAX;
    walk(s, [&](auto& field) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, Field>) {
            if (&field == &(s.*member)) {
                found = offset;
            }
        }
        offset += sizeof field;
    });
    return found;
}

constexpr auto image_walk = [](auto& h, auto&& visit) { for_each_image_header_field(h, visit); };
constexpr auto fpga_walk = [](auto& h, auto&& visit) { for_each_checksummed_field(h, visit); };

// How many bytes a walk over the fields of `Struct` covers.
template <typename Struct, typename Walk>
constexpr std::size_t walked_size(Walk walk) {
    Struct s{};
    std::size_t size = 0;
    walk(s, [&size](const auto& field) { size += sizeof field; });
    return size;
}

template <typename Field>
constexpr std::size_t image_offset(Field image_header_t::*member) {
    return offset_in_walk(member, image_walk);
}

template <typename Field>
constexpr std::size_t fpga_offset(Field FpgaHeader::*member) {
    return offset_in_walk(member, fpga_walk);
}

}  // namespace layout

// The walks put every field where the shared header says it is.
static_assert(layout::image_offset(&image_header_t::ih_magic) == offsetof(image_header_t, ih_magic));
static_assert(layout::image_offset(&image_header_t::ih_type) == offsetof(image_header_t, ih_type));
static_assert(layout::image_offset(&image_header_t::ih_code_size) == offsetof(image_header_t, ih_code_size));
static_assert(layout::image_offset(&image_header_t::ih_controller_version_max) ==
              offsetof(image_header_t, ih_controller_version_max));
static_assert(layout::image_offset(&image_header_t::ih_code_version_a) == offsetof(image_header_t, ih_code_version_a));
static_assert(layout::image_offset(&image_header_t::ih_code_version_d) == offsetof(image_header_t, ih_code_version_d));
static_assert(layout::fpga_offset(&FpgaHeader::magic) == FPGA_HEADER_MAGIC_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::version) == FPGA_HEADER_VERSION_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::length) == FPGA_HEADER_LENGTH_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::word) == FPGA_HEADER_WORD_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::modification_time) == FPGA_HEADER_TIME_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::payload_size) == FPGA_HEADER_PAYLOAD_SIZE_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::flags) == FPGA_HEADER_FLAGS_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::attributes) == FPGA_HEADER_ATTRIBUTES_OFFSET);
static_assert(layout::fpga_offset(&FpgaHeader::silicon) == FPGA_HEADER_SILICON_OFFSET);
static_assert(FPGA_HEADER_SILICON_OFFSET + 1 == FPGA_HEADER_RESERVED_OFFSET);  // the reserved bytes follow
static_assert(layout::walked_size<image_header_t>(layout::image_walk) == IH_SIZE);
static_assert(layout::walked_size<FpgaHeader>(layout::fpga_walk) == FPGA_HEADER_CHECKSUM_OFFSET);
static_assert(IH_SIZE + FPGA_HEADER_SIZE == IMAGE_PAYLOAD_OFFSET);

}  // namespace divezedoroze

/*
 * Maps silicon names to codes and back through one fixed table, searched linearly in either
 * direction, and gives the subtype for a code from subtype_map.
 */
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

}  // namespace

std::optional<u8> silicon_code(std::string_view name) {
    const auto* entry = std::find_if(silicon_names.begin(), silicon_names.end(),
                                     [name](const SiliconName& e) { return e.name == name; });
    // A name that is not in the table gives nullopt; silicon_text shows that as "unknown".
    return entry != silicon_names.end() ? std::optional<u8>(entry->code) : std::nullopt;
}

std::optional<std::string_view> silicon_name(u8 code) {
    const auto* entry = std::find_if(silicon_names.begin(), silicon_names.end(),
                                     [code](const SiliconName& e) { return e.code == code; });
    return entry != silicon_names.end() ? std::optional<std::string_view>(entry->name) : std::nullopt;
}

u32 subtype_for(u8 silicon) {
    // Precondition: a code below FPGA_SILICON_CODES, the size of subtype_map. A larger code trips
    // the assert in debug builds.
    assert(silicon < subtype_map.size());
    return subtype_map.at(silicon);  // checked in release builds too
}

}  // namespace divezedoroze

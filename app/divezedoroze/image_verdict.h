// The image check's verdict in the tool's terms: the facts of an image, as
// the listing and the JSON document show them, and each failed check as a
// line of text with its expected and found values. The checks themselves
// are the C library's (<libutils/image_check.h>), shared with the device.
#pragma once

#include "image_facts.h"

#include <libutils/image_check.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace divezedoroze {

// A check the image failed, as text.
struct CheckFailure {
    std::string field;
    std::string expected;
    std::string found;
};

// The CRC routine the check runs on: the fastest built in.
dz_crc32_fn image_check_crc();

// The tool sets no payload limit of its own: a size no image can hold
// already fails the code size check.
inline constexpr u32 no_payload_limit = 0xFFFFFFFFu;

// What a finished check knows of its image: both headers, the length, the
// trailer byte and the CRCs. Its headers must be in.
ImageFacts facts_of(const dz_check& check);

// Every check a finished check failed, in order; empty for a sound image.
std::vector<CheckFailure> failures_of(const dz_check& check);

// Prints one line per failure, each naming the field with the expected and
// the found value, after `prefix` (a file name and ": ", or nothing).
void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix = {});

}  // namespace divezedoroze

// The checks of a whole image: every invariant of the format and
// everything packaging guarantees, each failure naming its field with the
// expected and the found value.
#pragma once

#include "image_facts.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace divezedoroze {

// A check the image failed.
struct CheckFailure {
    std::string field;
    std::string expected;
    std::string found;
};

// Every check the image fails, in the order of the fields; empty for a
// sound image.
std::vector<CheckFailure> check_image(const ImageFacts& facts);

// Prints one line per failure, each naming the field with the expected and
// the found value, after `prefix` (a file name and ": ", or nothing).
void print_failures(const std::vector<CheckFailure>& failures, std::ostream& err, std::string_view prefix = {});

}  // namespace divezedoroze

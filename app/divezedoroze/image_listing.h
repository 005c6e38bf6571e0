// The listing of a whole image: every field of both headers, the length,
// the trailer byte and the CRC, one a line.
#pragma once

#include "image_reader.h"

#include <ostream>

namespace divezedoroze {

void print_listing(const ImageFacts& facts, std::ostream& out);

}  // namespace divezedoroze

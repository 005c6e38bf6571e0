// The listing of a whole image: every field of both headers, the length,
// the trailer byte and the CRC, one a line, and with `with_digests` the
// image's and the bitstream's SHA-256.
#pragma once

#include "image_facts.h"

#include <ostream>

namespace divezedoroze {

void print_listing(const ImageFacts& facts, std::ostream& out, bool with_digests = false);

}  // namespace divezedoroze

// The listing of a whole image: every field of both headers, the length,
// the trailer byte and the CRC, one a line, and with `with_digests` the
// image's and the bitstream's SHA-256.
#pragma once

#include "image_facts.h"
#include "image_signature.h"

#include <ostream>

namespace divezedoroze {

void print_listing(const ImageFacts& facts, std::ostream& out, bool with_digests = false);

// The lines that follow the listing when the image's signature was
// checked: its verdict, and its trusted comment once that is authentic.
void print_signature_listing(const SignatureVerdict& signature, std::ostream& out);

}  // namespace divezedoroze

// Extracting the bitstream from an image: what is written out is the
// payload of an image that passed every check.
#pragma once

#include "image_reader.h"
#include "input_file.h"
#include "output_file.h"

namespace divezedoroze {

// Checks the image and writes its payload to `out`; returns what was read
// and failed, and the caller commits `out` only when nothing did. Headers
// that fail end the read at once: no byte of the payload is read or sent.
// An output that cannot take back what it was given (a device, a FIFO, a
// pipe, standard output's file) gets nothing until the whole image has
// passed: an image that can be read twice is checked whole, must be
// unchanged between the reads, and the bytes sent are checked again as
// they go, so that a change is at least reported; one from a pipe has its
// payload held in an unnamed temporary file (StagingFile) meanwhile. With
// `digests`, the facts carry the image's and the bitstream's. With
// `signature`, whose file must be authentic already, the image's signature
// is one more check that must pass before anything is sent, and `digests`
// must take the image's BLAKE2b-512: a signed image is read once, and an
// output that cannot take back what it was given gets the payload from
// the temporary file, once image and signature have passed.
ImageRead extract_payload(Io& io, InputFile& image, OutputFile& out, ImageDigests* digests = nullptr,
                          const SignatureCheck* signature = nullptr);

}  // namespace divezedoroze

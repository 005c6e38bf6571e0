// Extracting the bitstream from an image: what is written out is the
// payload of an image that passed every check.
#pragma once

#include "image_reader.h"
#include "input_file.h"
#include "output_file.h"

namespace divezedoroze {

// Checks the image and writes its payload to `out` as it passes; returns
// what was read and failed, and the caller commits `out` only when nothing
// did. An output that cannot take back what it was given (a device, a
// FIFO) gets nothing until the whole image has been checked, when the
// image can be read twice: then the file must be unchanged between the
// reads, and the bytes sent are checked again as they go, so that a
// change is at least reported. With `digests`, the facts carry the
// image's and the bitstream's.
ImageRead extract_payload(InputFile& image, OutputFile& out, ImageDigests* digests = nullptr);

}  // namespace divezedoroze

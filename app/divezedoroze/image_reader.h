// The image reader: reads a whole image once, in order and in blocks, in
// constant memory, and tells what it holds: both headers, the length, the
// trailer byte and the CRC as stored and as computed. It can hand the
// payload on as it passes.
#pragma once

#include "image_facts.h"
#include "input_file.h"
#include "output_file.h"
#include "sha256.h"

namespace divezedoroze {

// Reads the image through to its end, or to just past the length its
// headers allow. Payload bytes (those after the headers, up to the payload
// size the header records) go to `payload` when it is not null; with
// `digests`, the facts carry the digests of the image and of its payload.
// A file too short for the headers, or a read error, is a Failure.
ImageFacts read_image(InputFile& image, OutputFile* payload, ImageDigests* digests = nullptr);

}  // namespace divezedoroze

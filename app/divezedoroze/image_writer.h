// The image writer: streams one complete update image to an output file,
// copying the bitstream through one fixed buffer and keeping the running
// CRC of everything written and the FPGA header's byte sum.
#pragma once

#include "image_reader.h"
#include "input_file.h"
#include "options.h"
#include "output_file.h"
#include "image_digests.h"

#include <libutils/image.h>

namespace divezedoroze {

// What the writer records of the bitstream.
struct RbfMeasure {
    u32 payload_size;       // bytes of payload; the input must hold exactly this many
    u32 modification_time;  // seconds since the epoch, low 32 bits
};

// The whole write sequence: image header, FPGA header, payload, trailer
// byte and CRC. The CRC, the image's last four bytes, is written only once
// the bitstream is known to have ended where it was measured, unchanged:
// a run that fails leaves no CRC-valid image in any output. With
// `digests`, the image's and the bitstream's are updated as the bytes go
// and returned in the facts. The image written is judged by the image
// check as it goes, as if read back. The output is left to be committed by
// the caller.
ImageRead write_image(const PackageOptions& options, InputFile& rbf, const RbfMeasure& measure, OutputFile& out,
                      ImageDigests* digests = nullptr);

}  // namespace divezedoroze

#include "image_extract.h"

#include "staging_file.h"

#include <cerrno>

namespace divezedoroze {

namespace {

// Reads the image, early verdict and all, and judges its signature when
// there is one to check and the image passed every other check.
ImageRead read_and_judge(InputFile& image, ByteSink* payload, ImageDigests* digests, const SignatureCheck* signature) {
    ImageRead read = read_image(image, payload, digests, OnFailedHeaders::stop);
    if (signature != nullptr && read.failures.empty()) {
        read.signature = signature->judge(read.facts.image_blake2b);
    }
    return read;
}

}  // namespace

ImageRead extract_payload(Io& io, InputFile& image, OutputFile& out, ImageDigests* digests,
                          const SignatureCheck* signature) {
    // A new file is written under no name and named only if the image
    // passed: the payload goes straight into it.
    if (!out.writes_in_place()) {
        return read_and_judge(image, &out, digests, signature);
    }
    if (signature != nullptr || !image.rewind()) {
        // A pipe cannot be read twice: its payload is held aside until the
        // whole image has passed. So is a signed image's from a file: what
        // is sent is then exactly what was checked, whatever a writer does
        // to the file meanwhile (a second read would be checked only as it
        // went out).
        image.widen_pipe();
        StagingFile staging(io);
        ImageRead held = read_and_judge(image, &staging, digests, signature);
        if (held.passed()) {
            staging.send_to(out);
        }
        return held;
    }
    ImageRead checked = read_image(image, nullptr, nullptr, OnFailedHeaders::stop);
    if (!checked.failures.empty()) {
        return checked;
    }
    image.expect_unchanged();
    if (!image.rewind()) {
        throw image.read_failure(errno);
    }
    // Read again to be sent: headers that fail now (a writer the file's
    // times do not show) still stop the send before the payload, and the
    // CRC is checked again over the bytes that went.
    ImageRead sent = read_image(image, &out, digests, OnFailedHeaders::stop);
    if (sent.failures.empty()) {
        image.expect_unchanged();
    }
    return sent;
}

}  // namespace divezedoroze

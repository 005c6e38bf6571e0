#include "image_extract.h"

#include "staging_file.h"

#include <cerrno>

namespace divezedoroze {

ImageRead extract_payload(Io& io, InputFile& image, OutputFile& out, ImageDigests* digests) {
    constexpr OnFailedHeaders stop = OnFailedHeaders::stop;
    // A new file is written under no name and named only if the image
    // passed: the payload goes straight into it.
    if (!out.writes_in_place()) {
        return read_image(image, &out, digests, stop);
    }
    if (!image.rewind()) {
        // A pipe cannot be read twice: its payload is held aside until the
        // whole image has passed.
        image.widen_pipe();
        StagingFile staging(io);
        ImageRead held = read_image(image, &staging, digests, stop);
        if (held.failures.empty()) {
            staging.send_to(out);
        }
        return held;
    }
    ImageRead checked = read_image(image, nullptr, nullptr, stop);
    if (!checked.failures.empty()) {
        return checked;
    }
    image.expect_unchanged();
    if (!image.rewind()) {
        throw image.read_failure(errno);
    }
    // Read again to be sent: headers that fail now (a writer the file's
    // times do not show) still stop the send before the payload.
    ImageRead sent = read_image(image, &out, digests, stop);
    if (sent.failures.empty()) {
        image.expect_unchanged();
    }
    return sent;
}

}  // namespace divezedoroze

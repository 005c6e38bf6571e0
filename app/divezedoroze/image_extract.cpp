#include "image_extract.h"

#include <cerrno>

namespace divezedoroze {

ImageRead extract_payload(InputFile& image, OutputFile& out, ImageDigests* digests) {
    const bool read_twice = out.writes_in_place() && image.rewind();
    if (read_twice) {
        ImageRead checked = read_image(image, nullptr);
        if (!checked.failures.empty()) {
            return checked;
        }
        image.expect_unchanged();
        if (!image.rewind()) {
            throw image.read_failure(errno);
        }
    }
    ImageRead sent = read_image(image, &out, digests);
    if (read_twice && sent.failures.empty()) {
        image.expect_unchanged();
    }
    return sent;
}

}  // namespace divezedoroze

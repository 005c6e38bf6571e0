#include "image_extract.h"

#include <cerrno>

namespace divezedoroze {

std::vector<CheckFailure> extract_payload(InputFile& image, OutputFile& out, ImageFacts& facts, ImageDigests* digests) {
    if (out.writes_in_place() && image.rewind()) {
        std::vector<CheckFailure> failures = check_image(read_image(image, nullptr));
        if (!failures.empty()) {
            return failures;
        }
        if (!image.rewind()) {
            throw image.read_failure(errno);
        }
    }
    facts = read_image(image, &out, digests);
    return check_image(facts);
}

}  // namespace divezedoroze

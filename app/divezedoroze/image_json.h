// Images as JSON: one object per image, with every field of both headers
// as numbers, the decoded texts, and the failed checks.
#pragma once

#include "image_reader.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace divezedoroze {

// The object for an image that was read and checked, or written; with
// `with_digests`, it holds the image's and the bitstream's SHA-256 (null
// where the bytes were not read whole); with a signature checked or made,
// what was found of it.
nlohmann::ordered_json image_json(const std::string& file, const ImageRead& image, bool with_digests);

// The object for an image that could not be read at all; `message` says
// why, in one line of its own.
nlohmann::ordered_json unreadable_image_json(const std::string& file, const std::string& message);

// The document as text, ending in a newline. Bytes that are not valid
// UTF-8 (in a file name, say) become U+FFFD, so the text is always valid
// JSON.
std::string json_text(const nlohmann::ordered_json& document);

}  // namespace divezedoroze

// The image reader: reads a whole image once, in order and in blocks, in
// constant memory, through the image check, and tells what it holds and
// which checks it failed. It can hand the payload on as it passes.
#pragma once

#include "image_facts.h"
#include "image_signature.h"
#include "image_verdict.h"
#include "input_file.h"
#include "byte_sink.h"
#include "image_digests.h"

#include <optional>
#include <vector>

namespace divezedoroze {

// What reading an image found.
struct ImageRead {
    ImageFacts facts;
    std::vector<CheckFailure> failures;  // empty for a sound image
    // What was found of the image's signature, when it was checked.
    std::optional<SignatureVerdict> signature;

    // Whether the image passed every check made of it, its signature's too.
    bool passed() const { return failures.empty() && (!signature || signature->good()); }
};

// What a read does when the headers fail: read on, to list every check
// (--verify), or stop there, having read nothing more and handed on no
// byte of the payload (extraction).
enum class OnFailedHeaders { read_on, stop };

// Reads the image through to its end, or to just past the length its
// headers allow. Payload bytes (those after the headers, up to the payload
// size the header records) go to `payload` when it is not null; with
// `digests`, the facts carry the digests of the image and of its payload.
// A file too short for the headers, or a read error, is a Failure.
ImageRead read_image(InputFile& image, ByteSink* payload, ImageDigests* digests = nullptr,
                     OnFailedHeaders on_failed_headers = OnFailedHeaders::read_on);

}  // namespace divezedoroze

// The streaming image check against a plain reference written here, one
// check after another over the whole buffer: the same verdict and the same
// failed checks, with the same expected and found values, whether the image
// comes in one call or in the chunks the fuzzer chooses, and whether the
// context is copied away and resumed at a point the fuzzer chooses.
//
// The input: 16 control bytes (chunk sizes, the resume point, the payload
// limit), then the image.
#include <libutils/image_check.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

struct Expected {
    int check;
    std::uint64_t expected;
    std::uint64_t found;
    bool operator==(const Expected&) const = default;
};

std::uint32_t le(const std::uint8_t* p, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return value;
}

std::uint32_t crc_bitwise(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

// Every check of a whole image, in order, each written out as the format
// defines it.
std::vector<Expected> reference(const std::uint8_t* image, std::size_t length, std::uint32_t limit) {
    std::vector<Expected> failed;
    auto expect = [&failed](int check, bool ok, std::uint64_t expected, std::uint64_t found) {
        if (!ok) {
            failed.push_back({check, expected, found});
        }
    };
    if (length < 72) {
        expect(DZ_CHECK_HEADERS_PRESENT, false, 72, length);
        return failed;
    }
    const std::uint8_t* fpga = image + 40;
    const std::uint32_t payload = le(fpga + 12, 4);
    const std::uint32_t silicon = fpga[21];
    const std::uint32_t type = le(image + 8, 4);
    const std::uint32_t word = le(fpga + 4, 4);
    const std::uint32_t flags = le(fpga + 16, 4);
    const std::uint32_t attributes = fpga[20];
    static const std::uint32_t subtypes[16] = {4, 4, 6, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    expect(DZ_CHECK_IMAGE_MAGIC, le(image, 4) == 0x0106F1A5u, 0x0106F1A5u, le(image, 4));
    expect(DZ_CHECK_HEADER_VERSION, le(image + 4, 4) == 4, 4, le(image + 4, 4));
    expect(DZ_CHECK_IMAGE_TYPE, type == 6 || type == 7, 7, type);
    if (silicon < 16) {
        expect(DZ_CHECK_SUBTYPE, le(image + 12, 4) == subtypes[silicon], subtypes[silicon], le(image + 12, 4));
    }
    expect(DZ_CHECK_CODE_SIZE, le(image + 16, 4) == std::uint64_t{payload} + 33, std::uint64_t{payload} + 33,
           le(image + 16, 4));
    expect(DZ_CHECK_HEADER_SIZE, le(image + 20, 4) == 40, 40, le(image + 20, 4));
    expect(DZ_CHECK_CONTROLLER_MIN, le(image + 24, 4) == 3, 3, le(image + 24, 4));
    expect(DZ_CHECK_CONTROLLER_MAX, le(image + 28, 4) == 3, 3, le(image + 28, 4));
    expect(DZ_CHECK_FPGA_MAGIC, le(fpga, 2) == 0x534F, 0x534F, le(fpga, 2));
    expect(DZ_CHECK_FPGA_VERSION, fpga[2] == 1, 1, fpga[2]);
    expect(DZ_CHECK_FPGA_LENGTH, fpga[3] == 32, 32, fpga[3]);
    expect(DZ_CHECK_COMPONENT, (word >> 16) <= 0x3FFF, 0x3FFF, word >> 16);
    const std::uint32_t packed =
        ((le(image + 32, 2) & 0xFu) << 12) | ((le(image + 34, 2) & 0xFFu) << 4) | (le(image + 36, 2) & 0xFu);
    expect(DZ_CHECK_PACKED_VERSION, (word & 0xFFFFu) == packed, packed, word & 0xFFFFu);
    expect(DZ_CHECK_BITSTREAM_SIZE, payload > 0, 1, payload);
    expect(DZ_CHECK_BITSTREAM_LIMIT, payload <= limit, limit, payload);
    expect(DZ_CHECK_FLAGS, flags <= 1, 1, flags);
    expect(DZ_CHECK_ATTRIBUTES, attributes <= 3, 3, attributes);
    const bool known = silicon <= 3 || (silicon >= 8 && silicon <= 11);
    expect(DZ_CHECK_SILICON, known, 0x0F0F, silicon);
    std::uint64_t reserved = 0;
    for (int i = 0; i < 8; ++i) {
        reserved |= std::uint64_t{fpga[22 + i]} << (8 * i);
    }
    expect(DZ_CHECK_RESERVED, reserved == 0, 0, reserved);
    std::uint32_t sum = 0;
    for (int i = 0; i < 30; ++i) {
        sum += fpga[i];
    }
    expect(DZ_CHECK_HEADER_CHECKSUM, le(fpga + 30, 2) == (sum & 0xFFFFu), sum & 0xFFFFu, le(fpga + 30, 2));
    expect(DZ_CHECK_FILE_LENGTH, length == std::uint64_t{payload} + 77, std::uint64_t{payload} + 77, length);
    if (length >= 77) {
        expect(DZ_CHECK_TRAILER, image[length - 5] == 0xFF, 0xFF, image[length - 5]);
        const std::uint32_t computed = crc_bitwise(image, length - 4);
        expect(DZ_CHECK_CRC, le(image + length - 4, 4) == computed, computed, le(image + length - 4, 4));
    } else {
        expect(DZ_CHECK_TRAILER_AND_CRC, false, 5, length - 72);
    }
    return failed;
}

std::vector<Expected> failures(const dz_check& check) {
    std::vector<Expected> list;
    unsigned cursor = 0;
    dz_failure failure{};
    while (dz_check_next_failure(&check, &cursor, &failure) != 0) {
        list.push_back({failure.check, failure.expected, failure.found});
    }
    return list;
}

// Stops the run, naming the expectation that failed.
void require_at(bool ok, const char* what, int line) {
    if (!ok) {
        (void)std::fprintf(stderr, "fuzz_image_check.cpp:%d: %s\n", line, what);
        std::abort();
    }
}
#define require(ok) require_at((ok), #ok, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t controls = 16;
    if (size < controls) {
        return 0;
    }
    const std::uint8_t* control = data;
    const std::uint8_t* image = data + controls;
    const std::size_t length = size - controls;
    const std::uint32_t limit = (control[15] & 1u) != 0 ? DZ_LARGEST_PAYLOAD : le(control + 12, 2);
    const std::size_t resume_at = le(control + 10, 2) % (length + 1);

    const std::vector<Expected> want = reference(image, length, limit);

    // One call.
    dz_check whole{};
    const dz_status status = dz_check_image(&whole, limit, image, length, nullptr);
    require((status == DZ_COMPLETE) == want.empty() && (status == DZ_COMPLETE || status == DZ_FAILED));
    require(failures(whole) == want);

    // Chunks of the sizes the control bytes give (0 among them), with the
    // context copied through plain bytes at the resume point, the payload
    // spans gathered, and no status going back once it has failed.
    dz_check check{};
    dz_check_init(&check, limit);
    std::vector<std::uint8_t> payload;
    std::size_t at = 0;
    std::size_t chunk = 0;
    bool resumed = false;
    bool has_failed = false;
    while (at < length || !resumed) {
        if (!resumed && at >= resume_at) {
            unsigned char saved[sizeof check];
            std::memcpy(saved, &check, sizeof saved);
            std::memset(&check, 0x5A, sizeof check);
            std::memcpy(&check, saved, sizeof saved);
            resumed = true;
            continue;
        }
        std::size_t n = control[chunk++ % 10] * 7u % 300u;
        if (n == 0) {
            // An empty chunk changes nothing; the next byte then goes alone.
            const dz_status before = dz_check_status(&check);
            require(dz_check_feed(&check, nullptr, 0, nullptr) == before);
            n = 1;
        }
        n = std::min({n, length - at, at < resume_at ? resume_at - at : length - at});
        dz_span span{};
        const dz_status now = dz_check_feed(&check, image + at, n, &span);
        require(span.offset + span.length <= n);
        payload.insert(payload.end(), image + at + span.offset, image + at + span.offset + span.length);
        require(!has_failed || now == DZ_FAILED);
        has_failed = now == DZ_FAILED;
        at += n;
    }
    require(dz_check_finish(&check) == status);
    require(failures(check) == want);
    if (length >= 72) {
        const std::uint64_t size_recorded = le(image + 40 + 12, 4);
        const std::size_t in_payload = static_cast<std::size_t>(std::min<std::uint64_t>(size_recorded, length - 72));
        require(payload.size() == in_payload && std::equal(payload.begin(), payload.end(), image + 72));
    } else {
        require(payload.empty());
    }
    return 0;
}

/*
 * Tests of the streaming image check, in plain C so that the same program
 * runs on the build machine and, cross-built, on other CPUs. It prints a
 * transcript of the verdicts it saw (compared between CPUs) and ends with
 * a "N passed, N failed" line; the status is 1 when any check failed.
 */
#include <libutils/image_check.h>

#include <stdio.h>
#include <string.h>

#include "c_checks.h"

/* The CRC one bit at a time, straight from its definition. */
static uint32_t crc_bitwise(uint32_t crc, const unsigned char* p, size_t n) {
    size_t i;
    int bit;
    for (i = 0; i < n; ++i) {
        crc ^= p[i];
        for (bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

/* A whole image: bitstream "abc", version 1.2.3, component 0x2000, A5,
 * compressed, production part, normal power, time 0x5F000000. */
static const unsigned char good[80] = {
    0xA5, 0xF1, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4F, 0x53, 0x01, 0x20, 0x23, 0x10, 0x00, 0x20,
    0x00, 0x00, 0x00, 0x5F, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7B, 0x01, 0x61, 0x62, 0x63, 0xFF, 0xA4, 0x82, 0x4A, 0x24,
};

/* Prints every failed check of a finished check, and returns how many. */
static unsigned print_failures(const char* label, const dz_check* check) {
    unsigned cursor = 0;
    unsigned count = 0;
    dz_failure failure;
    printf("%s:", label);
    while (dz_check_next_failure(check, &cursor, &failure)) {
        printf(" [%s: expected %llu found %llu]", dz_check_name(failure.check), (unsigned long long)failure.expected,
               (unsigned long long)failure.found);
        ++count;
    }
    printf(count == 0 ? " sound\n" : "\n");
    return count;
}

/* Feeds `image` in chunks of `chunk` bytes; returns the final status, and
 * copies the bitstream spans to `payload` (which gets `*payload_length`). */
static dz_status feed_in_chunks(dz_check* check, const unsigned char* image, size_t length, size_t chunk,
                                unsigned char* payload, size_t* payload_length) {
    size_t at = 0;
    *payload_length = 0;
    dz_check_init(check, DZ_LARGEST_PAYLOAD);
    while (at < length) {
        const size_t n = length - at < chunk ? length - at : chunk;
        dz_span span;
        dz_check_feed(check, image + at, n, &span);
        memcpy(payload + *payload_length, image + at + span.offset, span.length);
        *payload_length += span.length;
        at += n;
    }
    return dz_check_finish(check);
}

static void test_crc(void) {
    unsigned char bytes[1031];
    size_t i;
    EXPECT(dz_crc32(0, "123456789", 9) == IMAGE_CRC32_CHECK);
    EXPECT(dz_crc32(0x1234u, NULL, 0) == 0x1234u);
    EXPECT(dz_crc32(0, good, 76) == 0x244A82A4u);
    /* Every table entry, then runs of every length and alignment. */
    for (i = 0; i < sizeof bytes; ++i) {
        bytes[i] = (unsigned char)((i * 151u + 7u) & 0xFFu);
    }
    for (i = 0; i < 256; ++i) {
        const unsigned char b = (unsigned char)i;
        EXPECT(dz_crc32(0, &b, 1) == crc_bitwise(0, &b, 1));
    }
    for (i = 0; i < 40; ++i) {
        EXPECT(dz_crc32(0xFFFFFFFFu, bytes + i, sizeof bytes - 2 * i) ==
               crc_bitwise(0xFFFFFFFFu, bytes + i, sizeof bytes - 2 * i));
    }
    printf("crc of the test bytes: 0x%08lx\n", (unsigned long)dz_crc32(0, bytes, sizeof bytes));
}

static void test_good_image(void) {
    dz_check check;
    dz_fields fields;
    dz_ending ending;
    unsigned char payload[sizeof good];
    size_t payload_length;
    size_t chunk;
    EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, good, sizeof good, NULL) == DZ_COMPLETE);
    EXPECT(print_failures("good", &check) == 0);
    EXPECT(dz_check_fields(&check, &fields) == 1);
    EXPECT(fields.image.ih_code_version_a == 1 && fields.image.ih_code_version_b == 2 &&
           fields.image.ih_code_version_c == 3 && fields.image.ih_code_version_d == 0);
    EXPECT(fields.component_version == 0x20001023u && fields.component == 0x2000u);
    EXPECT(fields.packed_major == 1 && fields.packed_minor == 2 && fields.packed_revision == 3);
    EXPECT(fields.modification_time == 0x5F000000u && fields.payload_size == 3);
    EXPECT(fields.flags == 1 && fields.attributes == 0 && fields.silicon == 2);
    EXPECT(fields.checksum == 0x017B && fields.computed_checksum == 0x017B);
    EXPECT(fields.image.ih_type == 6 && fields.image.ih_subtype == 6 && fields.image.ih_code_size == 36);
    dz_check_ending(&check, &ending);
    EXPECT(ending.length == 80 && ending.has_trailer && !ending.went_on && ending.trailer == 0xFF);
    EXPECT(ending.stored_crc == 0x244A82A4u && ending.computed_crc == 0x244A82A4u);
    /* Any chunk size gives the same verdict and exactly the bitstream. */
    for (chunk = 1; chunk <= sizeof good; ++chunk) {
        EXPECT(feed_in_chunks(&check, good, sizeof good, chunk, payload, &payload_length) == DZ_COMPLETE);
        EXPECT(payload_length == 3 && memcmp(payload, "abc", 3) == 0);
    }
}

static void test_stages(void) {
    dz_check check;
    dz_span span;
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    EXPECT(dz_check_feed(&check, NULL, 0, &span) == DZ_MORE && span.length == 0);
    EXPECT(dz_check_feed(&check, good, 71, &span) == DZ_MORE && span.length == 0);
    EXPECT(dz_check_feed(&check, good + 71, 2, &span) == DZ_HEADERS);
    EXPECT(span.offset == 1 && span.length == 1);
    EXPECT(dz_check_feed(&check, NULL, 0, &span) == DZ_HEADERS);
    EXPECT(dz_check_feed(&check, good + 73, 6, &span) == DZ_HEADERS && span.offset == 0 && span.length == 2);
    EXPECT(dz_check_feed(&check, good + 79, 1, &span) == DZ_COMPLETE && span.length == 0);
    /* A byte after the CRC is trailing data, and the failure sticks. */
    EXPECT(dz_check_feed(&check, "x", 1, &span) == DZ_FAILED);
    EXPECT(dz_check_feed(&check, NULL, 0, &span) == DZ_FAILED);
    EXPECT(dz_check_finish(&check) == DZ_FAILED);
    print_failures("trailing byte", &check);
    /* The input going on past what was read: the length alone fails. */
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, sizeof good, NULL);
    EXPECT(dz_check_stop(&check) == DZ_FAILED);
    EXPECT(print_failures("went on", &check) == 1);
    /* Fed after the end: the input went on after all, and no later
     * finish makes it whole again. */
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, sizeof good, NULL);
    EXPECT(dz_check_finish(&check) == DZ_COMPLETE);
    EXPECT(dz_check_feed(&check, "xy", 2, NULL) == DZ_FAILED && dz_check_status(&check) == DZ_FAILED);
    EXPECT(dz_check_finish(&check) == DZ_FAILED && dz_check_status(&check) == DZ_FAILED);
    EXPECT(print_failures("fed after the end", &check) == 1);
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, sizeof good, NULL);
    EXPECT(dz_check_stop(&check) == DZ_FAILED);
    EXPECT(dz_check_finish(&check) == DZ_FAILED && dz_check_status(&check) == DZ_FAILED);
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, 40, NULL);
    EXPECT(dz_check_finish(&check) == DZ_FAILED);
    EXPECT(dz_check_feed(&check, good + 40, sizeof good - 40, NULL) == DZ_FAILED);
    EXPECT(dz_check_finish(&check) == DZ_FAILED && dz_check_fields(&check, NULL) == 0);
    EXPECT(print_failures("headers fed after the end", &check) == 1);
    /* The early verdict refuses a payload past the device's limit. */
    dz_check_init(&check, 2);
    EXPECT(dz_check_feed(&check, good, 72, NULL) == DZ_FAILED);
    print_failures("over the limit", &check);
}

/* No truncation is ever complete; every one names its reason. */
static void test_truncations(void) {
    dz_check check;
    size_t length;
    for (length = 0; length < sizeof good; ++length) {
        dz_status seen;
        dz_check_init(&check, DZ_LARGEST_PAYLOAD);
        seen = dz_check_feed(&check, good, length, NULL);
        EXPECT(seen != DZ_COMPLETE && seen != DZ_FAILED);
        EXPECT(dz_check_finish(&check) == DZ_FAILED);
        if (length == 0 || length == 71 || length == 72 || length == 76 || length == 79) {
            char label[32];
            sprintf(label, "cut to %u", (unsigned)length);
            print_failures(label, &check);
        }
    }
}

/* Every single-bit flip fails, split anywhere. */
static void test_bit_flips(void) {
    unsigned char damaged[sizeof good];
    unsigned char payload[sizeof good];
    dz_check check;
    size_t payload_length;
    size_t i;
    int bit;
    for (i = 0; i < sizeof good; ++i) {
        for (bit = 0; bit < 8; ++bit) {
            memcpy(damaged, good, sizeof good);
            damaged[i] = (unsigned char)(damaged[i] ^ (1u << bit));
            EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, damaged, sizeof damaged, NULL) == DZ_FAILED);
            EXPECT(feed_in_chunks(&check, damaged, sizeof damaged, 1 + (i + (size_t)bit) % 9, payload,
                                  &payload_length) == DZ_FAILED);
            if (bit == 0 && (i % 4 == 0 || i >= 72)) {
                char label[32];
                sprintf(label, "byte %u flipped", (unsigned)i);
                print_failures(label, &check);
            }
        }
    }
}

/* A context copied at any point and resumed gives the same verdict. */
static void test_resume(void) {
    unsigned char damaged[sizeof good];
    size_t at;
    memcpy(damaged, good, sizeof good);
    damaged[50] ^= 0x10; /* the time: the checksum and CRC fail */
    for (at = 0; at <= sizeof good; ++at) {
        dz_check original;
        dz_check saved;
        dz_check straight;
        unsigned char storage[sizeof(dz_check)];
        dz_check_init(&original, DZ_LARGEST_PAYLOAD);
        dz_check_feed(&original, damaged, at, NULL);
        memcpy(storage, &original, sizeof storage);
        memset(&original, 0xA5, sizeof original);
        memcpy(&saved, storage, sizeof saved);
        dz_check_feed(&saved, damaged + at, sizeof damaged - at, NULL);
        dz_check_finish(&saved);
        dz_check_image(&straight, DZ_LARGEST_PAYLOAD, damaged, sizeof damaged, NULL);
        EXPECT(saved.failed == straight.failed && saved.crc == straight.crc && saved.fed == straight.fed);
    }
}

/* Remakes the FPGA header checksum and the CRC of an 80-byte image. */
static void reseal(unsigned char* image) {
    unsigned sum = 0;
    uint32_t crc;
    unsigned i;
    for (i = 40; i < 70; ++i) {
        sum += image[i];
    }
    image[70] = (unsigned char)(sum & 0xFFu);
    image[71] = (unsigned char)((sum >> 8) & 0xFFu);
    crc = crc_bitwise(0, image, 76);
    for (i = 0; i < 4; ++i) {
        image[76 + i] = (unsigned char)((crc >> (8 * i)) & 0xFFu);
    }
}

/* Whether a finished check failed `id` and nothing else. */
static int failed_only(const dz_check* check, dz_check_id id) {
    unsigned cursor = 0;
    dz_failure failure;
    return dz_check_next_failure(check, &cursor, &failure) && failure.check == id &&
           !dz_check_next_failure(check, &cursor, &failure);
}

/* A field wrong in one byte, even a byte that a careless comparison
 * would skip, fails its own check alone, with checksum and CRC made right. */
static void test_header_fields(void) {
    static const struct {
        const char* what;
        unsigned at;
        unsigned char value;
        unsigned subtype; /* 0: as it is */
        dz_check_id fails;
    } cases[] = {
        {"header version 0x01000004", 7, 0x01, 0, DZ_CHECK_HEADER_VERSION},
        {"header version 0x00010004", 6, 0x01, 0, DZ_CHECK_HEADER_VERSION},
        {"flags 0x01000001", 59, 0x01, 0, DZ_CHECK_FLAGS},
        {"flags 0x00000101", 57, 0x01, 0, DZ_CHECK_FLAGS},
        {"first reserved byte", 62, 0x01, 0, DZ_CHECK_RESERVED},
        {"last reserved byte", 69, 0x80, 0, DZ_CHECK_RESERVED},
        {"silicon code 4", 61, 4, 4, DZ_CHECK_SILICON},
        {"silicon code 32", 61, 32, 0, DZ_CHECK_SILICON},
        {"attributes 0x04", 60, 0x04, 0, DZ_CHECK_ATTRIBUTES},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        unsigned char image[sizeof good];
        dz_check check;
        memcpy(image, good, sizeof good);
        image[cases[i].at] = cases[i].value;
        if (cases[i].subtype != 0) {
            image[12] = (unsigned char)cases[i].subtype;
        }
        reseal(image);
        EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, image, sizeof image, NULL) == DZ_FAILED);
        if (!failed_only(&check, cases[i].fails)) {
            EXPECT(!cases[i].what);
        }
        print_failures(cases[i].what, &check);
    }
}

/* What the accessors say of a check cut short, or fed after its end. */
static void test_accessors(void) {
    dz_check check;
    dz_ending ending;
    size_t n;
    /* The CRC of every byte fed, whatever the prefix. */
    for (n = 0; n <= sizeof good; ++n) {
        dz_check_init(&check, DZ_LARGEST_PAYLOAD);
        dz_check_feed(&check, good, n, NULL);
        EXPECT(dz_check_crc(&check) == crc_bitwise(0, good, n));
    }
    /* Stopped with part of the trailer in: only the length fails, the
     * trailer byte and CRC being unread. */
    for (n = 73; n <= 76; ++n) {
        dz_check_init(&check, DZ_LARGEST_PAYLOAD);
        dz_check_feed(&check, good, n, NULL);
        EXPECT(dz_check_stop(&check) == DZ_FAILED);
        EXPECT(failed_only(&check, DZ_CHECK_FILE_LENGTH));
    }
    /* Fed after a finish before the headers were in: neither the length
     * nor the CRC takes those bytes. */
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, 10, NULL);
    EXPECT(dz_check_finish(&check) == DZ_FAILED);
    EXPECT(dz_check_feed(&check, good + 10, 70, NULL) == DZ_FAILED);
    EXPECT(dz_check_finish(&check) == DZ_FAILED);
    dz_check_ending(&check, &ending);
    EXPECT(ending.length == 10 && dz_check_crc(&check) == crc_bitwise(0, good, 10));
    /* After it: the length takes them, the CRC does not. */
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, sizeof good, NULL);
    EXPECT(dz_check_finish(&check) == DZ_COMPLETE);
    EXPECT(dz_check_feed(&check, "xy", 2, NULL) == DZ_FAILED);
    dz_check_ending(&check, &ending);
    EXPECT(ending.length == 82 && ending.went_on && dz_check_crc(&check) == crc_bitwise(0, good, sizeof good));
}

/* A context saved by a build of another layout, or never started, is
 * refused and left as it is. */
static void test_layout(void) {
    dz_check check;
    dz_check foreign;
    dz_check zero;
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, 40, NULL);
    EXPECT(dz_check_resumable(&check) == 1);
    foreign = check;
    foreign.layout = (uint8_t)(DZ_CHECK_LAYOUT + 1u);
    EXPECT(dz_check_resumable(&foreign) == 0);
    check = foreign;
    EXPECT(dz_check_feed(&foreign, good + 40, sizeof good - 40, NULL) == DZ_FAILED);
    EXPECT(dz_check_finish(&foreign) == DZ_FAILED && dz_check_stop(&foreign) == DZ_FAILED);
    EXPECT(dz_check_status(&foreign) == DZ_FAILED);
    EXPECT(memcmp(&foreign, &check, sizeof check) == 0);
    memset(&zero, 0, sizeof zero);
    EXPECT(dz_check_resumable(&zero) == 0 && dz_check_status(&zero) == DZ_FAILED);
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&check, good, 78, NULL);
    EXPECT(dz_check_resumable(&check) == 1);
    check.tail_length = 6;
    EXPECT(dz_check_resumable(&check) == 0);
    /* Nothing is read from a context of another layout. */
    {
        dz_fields fields;
        dz_ending ending;
        unsigned cursor = 0;
        dz_failure failure;
        EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, good, sizeof good - 1, NULL) == DZ_FAILED);
        check.layout = (uint8_t)(DZ_CHECK_LAYOUT + 1u);
        EXPECT(dz_check_fields(&check, &fields) == 0);
        dz_check_ending(&check, &ending);
        EXPECT(ending.length == 0 && !ending.has_trailer);
        EXPECT(dz_check_next_failure(&check, &cursor, &failure) == 0);
    }
    /* Members in range, but a verdict its bytes do not give: an input
     * ended with nothing fed and nothing failed, a whole image fed past
     * any length, a failure that is no check. */
    dz_check_init(&check, DZ_LARGEST_PAYLOAD);
    check.ended = 1;
    EXPECT(dz_check_resumable(&check) == 0);
    EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, good, sizeof good, NULL) == DZ_COMPLETE);
    EXPECT(dz_check_resumable(&check) == 1);
    foreign = check;
    foreign.fed = ~(uint64_t)0;
    EXPECT(dz_check_resumable(&foreign) == 0);
    foreign = check;
    foreign.failed = (uint32_t)1u << 30;
    EXPECT(dz_check_resumable(&foreign) == 0);
}

/* What flash holds, read back, against the check that passed the image. */
static dz_status read_back(const dz_check* finished, const unsigned char* flash, size_t length, size_t chunk) {
    dz_check readback;
    size_t at = 0;
    if (dz_check_readback_init(&readback, finished) != DZ_HEADERS) {
        return DZ_FAILED;
    }
    while (at < length) {
        const size_t n = length - at < chunk ? length - at : chunk;
        dz_check_feed(&readback, flash + at, n, NULL);
        at += n;
    }
    return dz_check_readback_finish(&readback, finished);
}

static void test_readback(void) {
    dz_check finished;
    dz_check refused;
    dz_check readback;
    unsigned char flash[3];
    size_t i;
    int bit;
    EXPECT(dz_check_image(&finished, DZ_LARGEST_PAYLOAD, good, sizeof good, NULL) == DZ_COMPLETE);
    EXPECT(read_back(&finished, good + 72, 3, 1) == DZ_COMPLETE);
    EXPECT(read_back(&finished, good + 72, 3, 3) == DZ_COMPLETE);
    /* Flash with one bit wrong, anywhere. */
    for (i = 0; i < sizeof flash; ++i) {
        for (bit = 0; bit < 8; ++bit) {
            memcpy(flash, good + 72, sizeof flash);
            flash[i] = (unsigned char)(flash[i] ^ (1u << bit));
            EXPECT(read_back(&finished, flash, sizeof flash, 2) == DZ_FAILED);
        }
    }
    EXPECT(dz_check_readback_init(&readback, &finished) == DZ_HEADERS);
    dz_check_feed(&readback, "abd", 3, NULL);
    EXPECT(dz_check_readback_finish(&readback, &finished) == DZ_FAILED && failed_only(&readback, DZ_CHECK_CRC));
    print_failures("flash with one bit wrong", &readback);
    /* Too little or too much of it. */
    EXPECT(read_back(&finished, good + 72, 2, 1) == DZ_FAILED);
    EXPECT(read_back(&finished, good + 72, 4, 1) == DZ_FAILED);
    /* A check fed the whole image but never finished: the input may go on. */
    dz_check_init(&refused, DZ_LARGEST_PAYLOAD);
    dz_check_feed(&refused, good, sizeof good, NULL);
    EXPECT(dz_check_readback_init(&readback, &refused) == DZ_FAILED);
    /* No image passed: nothing to compare flash with. */
    dz_check_image(&refused, DZ_LARGEST_PAYLOAD, good, sizeof good - 1, NULL);
    EXPECT(dz_check_readback_init(&readback, &refused) == DZ_FAILED);
    EXPECT(dz_check_readback_finish(&readback, &refused) == DZ_FAILED);
}

/* The host's faster CRC comes in through the hook, unchanged verdicts. */
static uint32_t hook_calls;
static uint32_t counting_crc(uint32_t crc, const unsigned char* data, size_t length) {
    ++hook_calls;
    return crc_bitwise(crc, data, length);
}

static void test_hook(void) {
    dz_check check;
    EXPECT(dz_check_image(&check, DZ_LARGEST_PAYLOAD, good, sizeof good, counting_crc) == DZ_COMPLETE);
    EXPECT(hook_calls > 0);
}

static void test_names(void) {
    EXPECT(strcmp(dz_check_name(DZ_CHECK_IMAGE_MAGIC), "Image magic") == 0);
    EXPECT(strcmp(dz_check_name(DZ_CHECK_CRC), "CRC-32") == 0);
    EXPECT(strcmp(dz_check_name(DZ_CHECK_COUNT), "?") == 0);
    EXPECT(sizeof(dz_check) <= 128);
}

int main(void) {
    test_crc();
    test_good_image();
    test_stages();
    test_truncations();
    test_bit_flips();
    test_resume();
    test_header_fields();
    test_accessors();
    test_layout();
    test_readback();
    test_hook();
    test_names();
    return checks_result();
}

/*
 * Tests of the minisign signature check, in plain C so that the same
 * program runs on the build machine and, cross-built, on other CPUs. The
 * key, signatures and image were made by minisign itself (see
 * signature_sample.h); Ed25519 is plugged in as known answers: the two
 * (signature, message, key) triples of that sample, which libsodium's
 * crypto_sign_verify_detached accepts (signature_sodium_test.c checks
 * so), pass and nothing else does. It prints a transcript of the results
 * it saw (compared between CPUs) and ends with a "N passed, N failed"
 * line; the status is 1 when any check failed.
 */
#include <libutils/signature_check.h>

#include <stdio.h>
#include <string.h>

#include "c_checks.h"
#include "signature_sample.h"

/* ---- BLAKE2b-512 ---------------------------------------------------------- */

/* RFC 7693, appendix A: BLAKE2b-512("abc"). */
static const unsigned char rfc7693_abc[64] = {
    0xBA, 0x80, 0xA5, 0x3F, 0x98, 0x1C, 0x4D, 0x0D, 0x6A, 0x27, 0x97, 0xB6, 0x9F, 0x12, 0xF6, 0xE9,
    0x4C, 0x21, 0x2F, 0x14, 0x68, 0x5A, 0xC4, 0xB7, 0x4B, 0x12, 0xBB, 0x6F, 0xDB, 0xFF, 0xA2, 0xD1,
    0x7D, 0x87, 0xC5, 0x39, 0x2A, 0xAB, 0x79, 0x2D, 0xC2, 0x52, 0xD5, 0xDE, 0x45, 0x33, 0xCC, 0x95,
    0x18, 0xD3, 0x8A, 0xA8, 0xDB, 0xF1, 0x92, 0x5A, 0xB9, 0x23, 0x86, 0xED, 0xD4, 0x00, 0x99, 0x23,
};

/* libsodium's crypto_generichash (64 bytes, no key) of the first `length`
 * bytes of i * 151 + 7 (mod 256): none, one, around one and two blocks. */
static const struct {
    /* The lengths cover an empty input, one byte, 127, 128 and 129 bytes around BLAKE2b's 128-byte
       block, exactly two blocks, and 1031 bytes, which is the size of the pattern buffer in
       test_blake2b, so every entry fits in it. */
    size_t length;
    unsigned char digest[64];
} known_digests[] = {
    {0, {0x78, 0x6A, 0x02, 0xF7, 0x42, 0x01, 0x59, 0x03, 0xC6, 0xC6, 0xFD, 0x85, 0x25, 0x52, 0xD2, 0x72,
         0x91, 0x2F, 0x47, 0x40, 0xE1, 0x58, 0x47, 0x61, 0x8A, 0x86, 0xE2, 0x17, 0xF7, 0x1F, 0x54, 0x19,
         0xD2, 0x5E, 0x10, 0x31, 0xAF, 0xEE, 0x58, 0x53, 0x13, 0x89, 0x64, 0x44, 0x93, 0x4E, 0xB0, 0x4B,
         0x90, 0x3A, 0x68, 0x5B, 0x14, 0x48, 0xB7, 0x55, 0xD5, 0x6F, 0x70, 0x1A, 0xFE, 0x9B, 0xE2, 0xCE}},
    {1, {0xDC, 0x19, 0xB6, 0x2F, 0xBD, 0x4E, 0x48, 0x0A, 0x12, 0x13, 0x48, 0x92, 0x64, 0x9B, 0x0C, 0x86,
         0xC2, 0x15, 0x40, 0x83, 0x0B, 0xF6, 0x1A, 0xA8, 0x1E, 0x7E, 0x13, 0x86, 0x8E, 0x7D, 0x23, 0xED,
         0x78, 0xED, 0x66, 0xB9, 0x4F, 0x6E, 0xA8, 0xBB, 0x77, 0x92, 0x61, 0xB9, 0x87, 0x82, 0x74, 0x5F,
         0xC8, 0x5A, 0xD1, 0xDF, 0xE9, 0xB0, 0x78, 0x59, 0xED, 0x77, 0xC2, 0x8B, 0x94, 0xEA, 0xAC, 0x85}},
    {127, {0x88, 0x48, 0x2E, 0x06, 0xEC, 0x0C, 0xA9, 0xAC, 0x19, 0x2E, 0xFD, 0x4B, 0x25, 0xDB, 0xAA, 0xD6,
           0x7B, 0xFD, 0x0C, 0x6B, 0xDC, 0x99, 0x17, 0xEE, 0x0A, 0x75, 0x8F, 0xC6, 0x7D, 0xCD, 0x14, 0x25,
           0xE6, 0x44, 0x9D, 0x5D, 0x0B, 0x00, 0x80, 0x4D, 0xFA, 0xEB, 0x04, 0xB4, 0x46, 0x75, 0x49, 0xFE,
           0x1F, 0x18, 0x63, 0xC0, 0xBF, 0xFF, 0x4F, 0xA5, 0x3D, 0xF9, 0x20, 0xC1, 0x2B, 0x0F, 0x2E, 0x05}},
    {128, {0xCA, 0xDE, 0xF6, 0x27, 0x20, 0xD0, 0xBE, 0x38, 0xCA, 0x19, 0x31, 0x7E, 0xAB, 0x6D, 0xEB, 0xC2,
           0x52, 0xD7, 0xFD, 0x79, 0x2C, 0x3F, 0xC4, 0xF9, 0x7B, 0xA7, 0xED, 0x46, 0x92, 0xDC, 0x83, 0xA5,
           0xCE, 0x5E, 0xAF, 0x67, 0xB7, 0x47, 0x34, 0xA2, 0x1C, 0x17, 0xB6, 0xA2, 0x5B, 0x09, 0x89, 0x6A,
           0x25, 0x56, 0x7C, 0x42, 0x16, 0xD2, 0x8A, 0x1F, 0x8C, 0x52, 0x61, 0x63, 0x22, 0x69, 0xAB, 0xF7}},
    {129, {0x67, 0xD5, 0x91, 0x87, 0x50, 0xE0, 0x7C, 0x96, 0xA6, 0x18, 0xB3, 0x51, 0xC6, 0x32, 0xAC, 0xED,
           0xFF, 0x4D, 0x4F, 0x71, 0x88, 0x24, 0x17, 0x13, 0xED, 0xD0, 0xDA, 0x6B, 0xED, 0xB0, 0x5F, 0x7B,
           0xAC, 0x4B, 0x47, 0x3C, 0xF2, 0x64, 0x66, 0x5D, 0xD2, 0xFD, 0x65, 0xB5, 0x87, 0x74, 0x69, 0x78,
           0x11, 0xB5, 0xD1, 0x45, 0x9C, 0x02, 0xF3, 0xDA, 0x09, 0x56, 0xD7, 0x67, 0xF9, 0x68, 0x3D, 0xA4}},
    {256, {0x45, 0xE9, 0xA6, 0x3B, 0x09, 0x3B, 0xD0, 0xAA, 0xF7, 0x08, 0x0D, 0xFB, 0xDE, 0x9E, 0xFC, 0x39,
           0x95, 0x22, 0xFA, 0x85, 0x9C, 0x24, 0xAD, 0xD3, 0x30, 0xBC, 0x0D, 0x53, 0x8A, 0x37, 0xC3, 0x20,
           0x98, 0xE7, 0xB2, 0xB2, 0xBF, 0x01, 0x68, 0x34, 0x5A, 0x7B, 0xD4, 0x32, 0x6E, 0x76, 0x2D, 0xF4,
           0x24, 0xD5, 0x25, 0x4B, 0x65, 0x14, 0xD2, 0xAD, 0xF4, 0x54, 0x1C, 0xEC, 0x95, 0xEE, 0xF1, 0x59}},
    {1031, {0x38, 0xF3, 0x4A, 0x41, 0x4F, 0xAF, 0x57, 0xC6, 0x3E, 0xB8, 0x29, 0xB3, 0x12, 0x4C, 0x1D, 0xA0,
            0x60, 0xD9, 0xBC, 0x59, 0x62, 0x24, 0x96, 0xA6, 0x38, 0x73, 0x7C, 0x79, 0x42, 0xCD, 0x32, 0xF8,
            0x23, 0x36, 0x9B, 0x91, 0xA5, 0xA6, 0x93, 0xA6, 0x0F, 0xD9, 0x5D, 0x9E, 0x35, 0xEC, 0x7B, 0x80,
            0x95, 0x65, 0xD5, 0x93, 0x13, 0x87, 0x73, 0x6F, 0xFD, 0xBD, 0xB6, 0x0A, 0xD8, 0x53, 0x09, 0xC5}},
};

/* Hashes `data` in two updates divided at `split`, with an empty update between them, so the
   digest must not depend on where the input is cut. `split` must not exceed `length`; the callers
   keep it within 0..length. */
static void digest_in_two(const unsigned char* data, size_t length, size_t split, unsigned char digest[64]) {
    dz_blake2b state;
    dz_blake2b_init(&state);
    dz_blake2b_update(&state, data, split);
    /* A zero-length update with a null pointer must leave the state exactly as it was. */
    dz_blake2b_update(&state, NULL, 0);
    dz_blake2b_update(&state, data + split, length - split);
    dz_blake2b_final(&state, digest);
}

/* Checks the RFC vector first. Then, for each known digest, it checks every way of splitting the
   input in two and a feed of one byte at a time. Finally it checks the sample image against the
   digest that the file signature covers. */
static void test_blake2b(void) {
    unsigned char bytes[1031];
    unsigned char digest[64];
    size_t i;
    size_t k;
    size_t split;
    digest_in_two((const unsigned char*)"abc", 3, 1, digest);
    EXPECT(memcmp(digest, rfc7693_abc, 64) == 0);
    /* Fills the pattern with byte i = (i * 151 + 7) mod 256. For example, i = 0 gives 7, i = 1
       gives 158, and i = 2 gives 309 & 0xFF = 53. */
    for (i = 0; i < sizeof bytes; ++i) {
        bytes[i] = (unsigned char)((i * 151u + 7u) & 0xFFu);
    }
    for (k = 0; k < sizeof known_digests / sizeof known_digests[0]; ++k) {
        const size_t length = known_digests[k].length;
        /* `all` collects every split with &=, so one wrong split fails the single check for that
           length. A length of 0 runs one split, and 1031 runs 1032 splits. */
        int all = 1;
        dz_blake2b state;
        for (split = 0; split <= length; ++split) {
            digest_in_two(bytes, length, split, digest);
            all &= memcmp(digest, known_digests[k].digest, 64) == 0;
        }
        EXPECT(all);
        /* The same bytes fed one at a time must give the same digest as the one- and two-part
           feeds. */
        dz_blake2b_init(&state);
        for (i = 0; i < length; ++i) {
            dz_blake2b_update(&state, bytes + i, 1);
        }
        dz_blake2b_final(&state, digest);
        EXPECT(memcmp(digest, known_digests[k].digest, 64) == 0);
        /* Only the first four digest bytes go into the transcript, which is enough to compare runs
           across CPUs. */
        printf("blake2b of %u bytes: %02x%02x%02x%02x...\n", (unsigned)length, digest[0], digest[1], digest[2],
               digest[3]);
    }
    /* The sample image is split at byte 40 and compared with sample_digest, the 64 bytes that
       recorded_verify accepts as the message of the file signature. */
    digest_in_two(sample_image, sizeof sample_image, 40, digest);
    EXPECT(memcmp(digest, sample_digest, 64) == 0);
}

/* ---- Ed25519 by known answer ---------------------------------------------- */

static unsigned verify_calls;

/* Accepts, as the check's verify function, exactly the two sample triples, with 0 meaning valid
   and -1 invalid. The global signature must cover the 64 signature bytes followed by the trusted
   comment. The file signature must cover the image's 64-byte digest. Both compare against the
   decoded key and signature with their first ten bytes skipped. */
static int recorded_verify(const unsigned char signature[64], const unsigned char* message, size_t length,
                           const unsigned char public_key[32]) {
    const size_t comment = strlen(sample_comment);
    /* The count lets test_sample require exactly two calls per full check: one at the end of the
       signature and one at finish. */
    ++verify_calls;
    /* Any other public key fails both triples, so a changed key or key id shows up as a failed
       signature. */
    if (memcmp(public_key, sample_key_bytes + 10, 32) != 0) {
        return -1;
    }
    /* The length test keeps anything appended after the comment from passing. */
    if (memcmp(signature, sample_global, 64) == 0 && length == 64 + comment &&
        memcmp(message, sample_signature_bytes + 10, 64) == 0 && memcmp(message + 64, sample_comment, comment) == 0) {
        return 0;
    }
    if (memcmp(signature, sample_signature_bytes + 10, 64) == 0 && length == 64 &&
        memcmp(message, sample_digest, 64) == 0) {
        return 0;
    }
    return -1;
}

/* ---- the check ------------------------------------------------------------ */

static const char* result_name(dz_sig_result result) {
    /* Names are indexed by the numeric value of dz_sig_result, so their order must follow the
       enumeration. The unsigned cast also sends a negative value to "?". */
    static const char* const names[] = {"ok",         "bad base64", "bad length", "bad comment", "missing line",
                                        "extra line", "long line",  "algorithm",  "legacy",      "key id",
                                        "global",     "file",       "misuse"};
    return (unsigned)result < sizeof names / sizeof names[0] ? names[result] : "?";
}

/* A whole check from the files' text: the signature file in chunks of
 * `chunk` bytes, then the image in chunks of `chunk`. `*stage` tells how
 * far it got: 0 the key, 1 the signature, 2 the image. */
static dz_sig_result check_text(const char* key, size_t key_length, const char* signature, size_t signature_length,
                                const unsigned char* image, size_t image_length, size_t chunk, int* stage) {
    /* `*stage` is set before each step, so on return it names the step that stopped the check. The
       returns of dz_sig_signature_text are not read; the tamperings rely on a fault in the text
       being reported by dz_sig_signature_end. */
    dz_sig sig;
    size_t at;
    dz_sig_init(&sig);
    *stage = 0;
    if (dz_sig_key_text(&sig, key, key_length) != DZ_SIG_OK) {
        return dz_sig_status(&sig);
    }
    *stage = 1;
    for (at = 0; at < signature_length; at += chunk) {
        /* The last chunk takes whatever is left. For example, 10 bytes in chunks of 4 go as 4, 4,
           2. */
        const size_t n = signature_length - at < chunk ? signature_length - at : chunk;
        dz_sig_signature_text(&sig, signature + at, n);
    }
    if (dz_sig_signature_end(&sig, recorded_verify) != DZ_SIG_OK) {
        return dz_sig_status(&sig);
    }
    *stage = 2;
    for (at = 0; at < image_length; at += chunk) {
        const size_t n = image_length - at < chunk ? image_length - at : chunk;
        /* Every feed must succeed even for a damaged image: an image fault is only reported by
           dz_sig_finish. */
        EXPECT(dz_sig_feed(&sig, image + at, n) == DZ_SIG_OK);
    }
    return dz_sig_finish(&sig, recorded_verify);
}

static void test_sample(void) {
    dz_sig sig;
    size_t length;
    const char* comment;
    size_t chunk;
    int stage;
    const size_t key_length = strlen(sample_key_text);
    const size_t signature_length = strlen(sample_signature_text);
    /* Every chunk size from 1 byte to the whole signature file is tried. The key text always goes
       in whole, and image chunks larger than the image are simply fed at once. */
    for (chunk = 1; chunk <= signature_length; ++chunk) {
        verify_calls = 0;
        EXPECT(check_text(sample_key_text, key_length, sample_signature_text, signature_length, sample_image,
                          sizeof sample_image, chunk, &stage) == DZ_SIG_OK);
        /* Two calls: the global signature at dz_sig_signature_end and the file signature at
           dz_sig_finish. */
        EXPECT(verify_calls == 2);
    }
    /* The last newline of either file may be missing. */
    EXPECT(check_text(sample_key_text, key_length - 1, sample_signature_text, signature_length - 1, sample_image,
                      sizeof sample_image, 7, &stage) == DZ_SIG_OK);

    /* The trusted comment, once the global signature holds, up to the
     * first feed (even of nothing): the image's hash takes its place. The
     * decoded bytes give the same. */
    dz_sig_init(&sig);
    /* Before any signature is taken, no trusted comment is available and its length reads 0. */
    EXPECT(dz_sig_key_bytes(&sig, sample_key_bytes) == DZ_SIG_OK);
    EXPECT(dz_sig_trusted_comment(&sig, &length) == NULL && length == 0);
    EXPECT(dz_sig_signature_bytes(&sig, sample_signature_bytes, sample_comment, strlen(sample_comment), sample_global,
                                  recorded_verify) == DZ_SIG_OK);
    comment = dz_sig_trusted_comment(&sig, &length);
    EXPECT(comment != NULL && length == strlen(sample_comment) && memcmp(comment, sample_comment, length) == 0);
    printf("trusted comment: %.*s\n", (int)length, comment != NULL ? comment : "");
    /* A feed of zero bytes counts as the first feed and already withdraws the comment. */
    EXPECT(dz_sig_feed(&sig, NULL, 0) == DZ_SIG_OK);
    EXPECT(dz_sig_trusted_comment(&sig, &length) == NULL && length == 0);
    EXPECT(dz_sig_feed(&sig, sample_image, sizeof sample_image) == DZ_SIG_OK);
    EXPECT(dz_sig_finish(&sig, recorded_verify) == DZ_SIG_OK);
    EXPECT(dz_sig_trusted_comment(&sig, &length) == NULL && length == 0);
    /* Nothing more is taken after the verdict. */
    EXPECT(dz_sig_feed(&sig, "x", 1) == DZ_SIG_MISUSE);

    /* An image of no bytes: the finish starts the hash itself. */
    dz_sig_init(&sig);
    /* No byte of the image is ever fed: finish hashes an empty image, whose digest is not the
       signed one, so the verdict is DZ_SIG_FILE. */
    dz_sig_key_bytes(&sig, sample_key_bytes);
    dz_sig_signature_bytes(&sig, sample_signature_bytes, sample_comment, strlen(sample_comment), sample_global,
                           recorded_verify);
    EXPECT(dz_sig_finish(&sig, recorded_verify) == DZ_SIG_FILE);
    EXPECT(dz_sig_trusted_comment(&sig, &length) == NULL && length == 0);
}

/* A copy of `text` with `remove` bytes at `offset` past the first `find`
 * replaced by `insert`. */
static size_t edit(char* out, const char* text, const char* find, size_t offset, size_t remove, const char* insert) {
    /* `out` must hold the result. A `find` of "" matches at the start of `text`, so offset 0 with
       nothing removed gives an unchanged copy. When `find` is absent, it counts a failure and
       returns 0. */
    const char* at = strstr(text, find);
    size_t before;
    if (at == NULL) {
        printf("FAILED: no %s in the sample\n", find);
        ++failed;
        return 0;
    }
    /* Example: find "9gI=", offset 3, remove 1, insert "" copies up to the '=' and drops it. */
    before = (size_t)(at - text) + offset;
    memcpy(out, text, before);
    /* The memcpy leaves `out` unterminated. strcpy writes the insert together with its terminator,
       so the strcat that follows has a string to append the rest to. */
    strcpy(out + before, insert);
    strcat(out, text + before + remove);
    return strlen(out);
}

/* Line 2 and line 4 of the sample signature, and line 2 of its key. */
#define SIGNATURE_LINE "RURMA0aCA+ZDL+YbAyaK"
#define GLOBAL_LINE "daBHo7qA5vkzjtWp"
#define KEY_LINE "RWRMA0aCA+ZDL9Z2"

/* Each row changes exactly one input. A nonzero image_bit wins, otherwise key_file chooses between
   the key and the signature text. */
struct tampering {
    const char* name;
    int key_file;     /* the edit is to the key file, not the signature */
    const char* find; /* where */
    size_t offset;    /* bytes past it */
    size_t remove;    /* bytes taken out */
    const char* insert;
    int image_bit; /* else: the bit of the image flipped, plus one */
    dz_sig_result expected;
    int stage; /* how far the check got: 0 key, 1 signature, 2 image */
};

/* Image rows flip bit image_bit - 1. The value 1 flips bit 0 of byte 0, 8 * 73 + 5 flips bit 588
   (byte 73, bit 4), and 8 * 80 flips bit 639 (byte 79, bit 7). Faults in the key file's own form
   stop at stage 0. A changed key id or key bytes only fail against the signature, at stage 1. */
static const struct tampering tamperings[] = {
    {"nothing", 0, "", 0, 0, "", 0, DZ_SIG_OK, 2},
    {"one image bit (first)", 0, "", 0, 0, "", 1, DZ_SIG_FILE, 2},
    {"one image bit (payload)", 0, "", 0, 0, "", 8 * 73 + 5, DZ_SIG_FILE, 2},
    {"one image bit (CRC)", 0, "", 0, 0, "", 8 * 80, DZ_SIG_FILE, 2},
    {"signature bytes", 0, SIGNATURE_LINE, 40, 1, "Q", 0, DZ_SIG_GLOBAL, 1},
    {"key id in the signature", 0, SIGNATURE_LINE, 6, 1, "b", 0, DZ_SIG_KEY_ID, 1},
    {"trusted comment", 0, "version:1.2.3", 12, 1, "4", 0, DZ_SIG_GLOBAL, 1},
    {"trusted comment cut", 0, "silicon:A5", 9, 1, "", 0, DZ_SIG_GLOBAL, 1},
    {"global signature", 0, GLOBAL_LINE, 30, 1, "Q", 0, DZ_SIG_GLOBAL, 1},
    {"algorithm ED to Ed (legacy)", 0, SIGNATURE_LINE, 0, 2, "RW", 0, DZ_SIG_LEGACY, 1},
    {"algorithm ED to ID", 0, SIGNATURE_LINE, 0, 1, "S", 0, DZ_SIG_ALGORITHM, 1},
    {"signature line cut by one", 0, "9gI=", 3, 1, "", 0, DZ_SIG_BAD_BASE64, 1},
    {"signature line cut by four", 0, "9gI=", 0, 4, "", 0, DZ_SIG_BAD_LENGTH, 1},
    {"signature line four longer", 0, "9gI=", 0, 0, "AAAA", 0, DZ_SIG_BAD_LENGTH, 1},
    {"a character not base64", 0, SIGNATURE_LINE, 10, 1, "*", 0, DZ_SIG_BAD_BASE64, 1},
    {"a space in base64", 0, SIGNATURE_LINE, 10, 0, " ", 0, DZ_SIG_BAD_BASE64, 1},
    {"bits under the padding", 0, "9gI=", 2, 1, "J", 0, DZ_SIG_BAD_BASE64, 1},
    {"padding too early", 0, GLOBAL_LINE, 1, 0, "==", 0, DZ_SIG_BAD_BASE64, 1},
    {"padding then data", 0, "CA==", 4, 0, "AA", 0, DZ_SIG_BAD_BASE64, 1},
    {"extra line", 0, "CA==\n", 5, 0, "x\n", 0, DZ_SIG_EXTRA_LINE, 1},
    {"extra empty line", 0, "CA==\n", 5, 0, "\n", 0, DZ_SIG_EXTRA_LINE, 1},
    {"missing last line", 0, GLOBAL_LINE, 0, 89, "", 0, DZ_SIG_MISSING_LINE, 1},
    {"missing trusted comment line", 0, "trusted comment: version", 0, 44, "", 0, DZ_SIG_BAD_COMMENT, 1},
    {"carriage return line ends", 0, "9gI=", 4, 0, "\r", 0, DZ_SIG_BAD_BASE64, 1},
    {"untrusted comment prefix", 0, "untrusted comment: sig", 9, 1, "-", 0, DZ_SIG_BAD_COMMENT, 1},
    {"trusted comment prefix", 0, "trusted comment: version", 0, 1, "T", 0, DZ_SIG_BAD_COMMENT, 1},
    {"key id in the key", 1, KEY_LINE, 6, 1, "b", 0, DZ_SIG_KEY_ID, 1},
    {"public key", 1, KEY_LINE, 30, 1, "Q", 0, DZ_SIG_GLOBAL, 1},
    {"key algorithm", 1, KEY_LINE, 1, 1, "X", 0, DZ_SIG_ALGORITHM, 0},
    {"key line cut by four", 1, "gy+6\n", 0, 4, "", 0, DZ_SIG_BAD_LENGTH, 0},
    {"key extra line", 1, "gy+6\n", 5, 0, "x", 0, DZ_SIG_EXTRA_LINE, 0},
    {"key missing line", 1, KEY_LINE, 0, 57, "", 0, DZ_SIG_MISSING_LINE, 0},
    {"key comment prefix", 1, "untrusted", 0, 2, "", 0, DZ_SIG_BAD_COMMENT, 0},
};

static void test_tampering(void) {
    size_t i;
    for (i = 0; i < sizeof tamperings / sizeof tamperings[0]; ++i) {
        const struct tampering* t = &tamperings[i];
        char key[256];
        char signature[512];
        unsigned char image[sizeof sample_image];
        size_t key_length = strlen(sample_key_text);
        size_t signature_length = strlen(sample_signature_text);
        int stage;
        dz_sig_result result;
        strcpy(key, sample_key_text);
        strcpy(signature, sample_signature_text);
        memcpy(image, sample_image, sizeof image);
        if (t->image_bit != 0) {
            const unsigned bit = (unsigned)(t->image_bit - 1);
            /* The modulo takes a bit index past the end back into the image instead of writing
               beyond it. */
            image[bit / 8 % sizeof image] ^= (unsigned char)(1u << bit % 8);
        } else if (t->key_file) {
            key_length = edit(key, sample_key_text, t->find, t->offset, t->remove, t->insert);
        } else {
            signature_length = edit(signature, sample_signature_text, t->find, t->offset, t->remove, t->insert);
        }
        /* A fixed chunk of 5 bytes, so every line is split across several calls. */
        result = check_text(key, key_length, signature, signature_length, image, sizeof image, 5, &stage);
        printf("tampering, %s: %s at stage %d\n", t->name, result_name(result), stage);
        EXPECT(result == t->expected && stage == t->stage);
    }
    /* The legacy file minisign wrote. */
    {
        int stage;
        /* The legacy signature file is read in chunks of 64 and must be refused once its signature
           text ends, at stage 1. */
        EXPECT(check_text(sample_key_text, strlen(sample_key_text), sample_legacy_text, strlen(sample_legacy_text),
                          sample_image, sizeof sample_image, 64, &stage) == DZ_SIG_LEGACY &&
               stage == 1);
    }
}

/* ---- the longest trusted comment ------------------------------------------ */

/* What the verify function was last handed, and it passes: the length of
 * the comment alone is checked here, not the signature over it. */
static unsigned char handed[64 + DZ_SIG_COMMENT_MAX + 2];
/* The buffer holds 64 + DZ_SIG_COMMENT_MAX + 2 bytes, so a message one byte past the limit would
   still be caught whole. */
static size_t handed_length;

/* Passes any signature and records the message it was handed, cut to the buffer, so the test can
   check what was handed on. */
static int accepting_verify(const unsigned char signature[64], const unsigned char* message, size_t length,
                            const unsigned char public_key[32]) {
    (void)signature;
    (void)public_key;
    ++verify_calls;
    handed_length = length;
    memcpy(handed, message, length < sizeof handed ? length : sizeof handed);
    return 0;
}

/* A comment of DZ_SIG_COMMENT_MAX bytes is taken whole and handed on after
 * the signature; one byte more is refused before any verify, from the text
 * and from the decoded bytes. */
static void test_comment_limit(void) {
    /* The fixed start and end take 26 and 49 bytes. The 'n' filler between them is n - 75 bytes,
       which needs DZ_SIG_COMMENT_MAX to be at least 75. */
    static const char start[] = "timestamp:1700000000\tfile:";
    static const char end[] = "\thashed\tcomponent:8192\tversion:2.1.0.7\tsilicon:A7";
    size_t extra;
    for (extra = 0; extra < 2; ++extra) {
        const size_t n = DZ_SIG_COMMENT_MAX + extra;
        const dz_sig_result want = extra == 0 ? DZ_SIG_OK : DZ_SIG_LONG_LINE;
        /* The buffer is two bytes past the limit and zeroed, so the comment stays terminated even
           at n = DZ_SIG_COMMENT_MAX + 1, as edit's strcpy needs. */
        char comment[DZ_SIG_COMMENT_MAX + 2];
        char signature[1024];
        const char* trusted;
        size_t length;
        int bytes;
        /* The host tool's comment, its file name made long enough. */
        memset(comment, 0, sizeof comment);
        memcpy(comment, start, sizeof start - 1);
        memset(comment + sizeof start - 1, 'n', n - (sizeof start - 1) - (sizeof end - 1));
        memcpy(comment + n - (sizeof end - 1), end, sizeof end - 1);
        /* Puts the built comment in place of the sample's trusted comment in the signature text;
           `signature` must hold the longer file. */
        edit(signature, sample_signature_text, sample_comment, 0, strlen(sample_comment), comment);
        /* The first pass reads the signature from text and the second from decoded bytes, and both
           must behave the same. */
        for (bytes = 0; bytes < 2; ++bytes) {
            dz_sig sig;
            dz_sig_result result;
            dz_sig_init(&sig);
            dz_sig_key_bytes(&sig, sample_key_bytes);
            verify_calls = 0;
            handed_length = 0;
            if (bytes) {
                result =
                    dz_sig_signature_bytes(&sig, sample_signature_bytes, comment, n, sample_global, accepting_verify);
            } else {
                dz_sig_signature_text(&sig, signature, strlen(signature));
                result = dz_sig_signature_end(&sig, accepting_verify);
            }
            trusted = dz_sig_trusted_comment(&sig, &length);
            printf("trusted comment of %u bytes, from the %s: %s\n", (unsigned)n, bytes ? "bytes" : "text",
                   result_name(result));
            EXPECT(result == want);
            /* A comment over the limit is refused before the verify function is ever called. */
            EXPECT(verify_calls == (extra == 0 ? 1u : 0u));
            if (extra == 0) {
                /* The global signature must cover the 64 signature bytes and then the comment,
                   with nothing between them. */
                EXPECT(handed_length == 64 + n && memcmp(handed, sample_signature_bytes + 10, 64) == 0 &&
                       memcmp(handed + 64, comment, n) == 0);
                EXPECT(trusted != NULL && length == n && memcmp(trusted, comment, n) == 0);
            } else {
                EXPECT(trusted == NULL && length == 0);
            }
        }
    }
}

/* A context copied through plain bytes at any point, the old one wiped,
 * ends with the same result, for a sound image and one bit off. */
static void test_resume(void) {
    /* `at` runs over every point of the signature text followed by the image, total + 1 points in
       all, at which the context is saved and restored. */
    const size_t signature_length = strlen(sample_signature_text);
    const size_t total = signature_length + sizeof sample_image;
    unsigned char image[sizeof sample_image];
    int damaged;
    memcpy(image, sample_image, sizeof image);
    for (damaged = 0; damaged < 2; ++damaged) {
        size_t at;
        unsigned same = 0;
        /* On the second pass this flips bit 0 of byte 60. The flip stays for the rest of that
           pass; the first pass XORs 0 and leaves the image unchanged. */
        image[60] ^= (unsigned char)damaged;
        for (at = 0; at <= total; ++at) {
            dz_sig sig;
            unsigned char storage[sizeof(dz_sig)];
            /* The signature text is fed only up to `at`, at most the whole file; bytes past it
               come from the image. */
            const size_t text_part = at < signature_length ? at : signature_length;
            dz_sig_init(&sig);
            dz_sig_key_text(&sig, sample_key_text, strlen(sample_key_text));
            dz_sig_signature_text(&sig, sample_signature_text, text_part);
            if (at >= signature_length) {
                dz_sig_signature_end(&sig, recorded_verify);
            }
            if (at > signature_length) {
                dz_sig_feed(&sig, image, at - signature_length);
            }
            /* Saves the context's bytes, overwrites it with 0xA5, and writes the bytes back, so
               the rest of the check sees only what those bytes hold. */
            memcpy(storage, &sig, sizeof storage);
            memset(&sig, 0xA5, sizeof sig);
            memcpy(&sig, storage, sizeof sig);
            if (at < signature_length) {
                dz_sig_signature_text(&sig, sample_signature_text + at, signature_length - at);
                dz_sig_signature_end(&sig, recorded_verify);
                dz_sig_feed(&sig, image, sizeof image);
            } else {
                dz_sig_feed(&sig, image + (at - signature_length), total - at);
            }
            /* The verdict must be DZ_SIG_OK for the sound image and DZ_SIG_FILE for the flipped
               one at every point. `same` counts the points that agree. */
            same += dz_sig_finish(&sig, recorded_verify) == (damaged ? DZ_SIG_FILE : DZ_SIG_OK);
        }
        EXPECT(same == total + 1);
    }
}

/* Calls out of turn, a missing verify function, a context of another
 * layout. */
static void test_misuse(void) {
    dz_sig sig;
    dz_sig copy;
    size_t length;
    dz_sig_init(&sig);
    /* A feed before any key is refused. The key_text that follows is refused too, so the refusal
       does not clear itself. */
    EXPECT(dz_sig_feed(&sig, sample_image, 1) == DZ_SIG_MISUSE);
    EXPECT(dz_sig_key_text(&sig, sample_key_text, strlen(sample_key_text)) == DZ_SIG_MISUSE);

    dz_sig_init(&sig);
    EXPECT(dz_sig_key_text(&sig, sample_key_text, strlen(sample_key_text)) == DZ_SIG_OK);
    /* A context takes only one key, whether it arrives as text or as bytes. */
    EXPECT(dz_sig_key_bytes(&sig, sample_key_bytes) == DZ_SIG_MISUSE);

    dz_sig_init(&sig);
    dz_sig_key_bytes(&sig, sample_key_bytes);
    dz_sig_signature_text(&sig, sample_signature_text, strlen(sample_signature_text));
    /* Finish without dz_sig_signature_end is out of turn, even though all the text was given. */
    EXPECT(dz_sig_finish(&sig, recorded_verify) == DZ_SIG_MISUSE);

    dz_sig_init(&sig);
    dz_sig_key_bytes(&sig, sample_key_bytes);
    dz_sig_signature_text(&sig, sample_signature_text, strlen(sample_signature_text));
    /* A null verify function is not treated as misuse: the global signature simply does not hold. */
    EXPECT(dz_sig_signature_end(&sig, NULL) == DZ_SIG_GLOBAL);

    /* Another layout: refused, and left as it is. */
    dz_sig_init(&sig);
    dz_sig_key_bytes(&sig, sample_key_bytes);
    /* With the layout field changed, every call must refuse the context, and the memcmp shows that
       the refusals wrote nothing into it. */
    sig.layout = DZ_SIG_LAYOUT + 1;
    memcpy(&copy, &sig, sizeof copy);
    EXPECT(dz_sig_status(&sig) == DZ_SIG_MISUSE);
    EXPECT(dz_sig_signature_text(&sig, sample_signature_text, 10) == DZ_SIG_MISUSE);
    EXPECT(dz_sig_trusted_comment(&sig, &length) == NULL);
    EXPECT(memcmp(&copy, &sig, sizeof copy) == 0);
    /* The context must fit in 384 bytes; its size also goes into the transcript. */
    EXPECT(sizeof(dz_sig) <= 384);
    printf("context: %u bytes\n", (unsigned)sizeof(dz_sig));
}

/* Tests run in a fixed order so that the transcripts of different CPUs line up. The exit status
   comes from checks_result: 1 when any check failed. */
int main(void) {
    test_blake2b();
    test_sample();
    test_comment_limit();
    test_tampering();
    test_resume();
    test_misuse();
    return checks_result();
}

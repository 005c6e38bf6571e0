/* SPDX-License-Identifier: MIT */
/* Copyright (C) 2026 Nimbrecast */
/*
 * The check of an image's minisign signature as the image arrives, and the
 * BLAKE2b-512 it hashes the image with (RFC 7693). Plain C99 and
 * freestanding: see <libutils/signature_check.h>.
 */
#include <libutils/signature_check.h>

#include <stddef.h>
#include <string.h>

/* ---- BLAKE2b-512 --------------------------------------------------------- */

static const uint64_t blake2b_iv[8] = {
    0x6A09E667F3BCC908u, 0xBB67AE8584CAA73Bu, 0x3C6EF372FE94F82Bu, 0xA54FF53A5F1D36F1u,
    0x510E527FADE682D1u, 0x9B05688C2B3E6C1Fu, 0x1F83D9ABFB41BD6Bu, 0x5BE0CD19137E2179u,
};

/* The message word order of each round; rounds 10 and 11 reuse 0 and 1. */
static const uint8_t blake2b_sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

/* The four words each G of a round mixes: the columns, then the diagonals. */
static const uint8_t blake2b_lanes[8][4] = {
    {0, 4, 8, 12},  {1, 5, 9, 13},  {2, 6, 10, 14}, {3, 7, 11, 15},
    {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13},  {3, 4, 9, 14},
};

#define BLAKE2B_BLOCK 128u
/* Parameter block word 0 for an unkeyed 64-byte digest: digest length 64,
 * key length 0, fanout 1, depth 1. */
#define BLAKE2B_PARAMETERS 0x01010040u

static uint64_t rotr64(uint64_t x, unsigned n) {
    return (x >> n) | (x << (64u - n));
}

/* The mixing function G, as two like halves: the first with x and
 * rotations 32 and 24, the second with y and rotations 16 and 63. */
static void mix(uint64_t v[16], const uint8_t lane[4], uint64_t x, uint64_t y) {
    uint64_t a = v[lane[0]];
    uint64_t b = v[lane[1]];
    uint64_t c = v[lane[2]];
    uint64_t d = v[lane[3]];
    unsigned half;
    for (half = 0; half < 2; ++half) {
        a = a + b + (half == 0 ? x : y);
        d = rotr64(d ^ a, half == 0 ? 32u : 16u);
        c = c + d;
        b = rotr64(b ^ c, half == 0 ? 24u : 63u);
    }
    v[lane[0]] = a;
    v[lane[1]] = b;
    v[lane[2]] = c;
    v[lane[3]] = d;
}

/* The compression function F over one block; `count` is the number of
 * bytes hashed up to the end of this block (the counter's upper 64 bits
 * are 0: no image comes near 2^64 bytes). */
static void compress(uint64_t h[8], const uint8_t* block, uint64_t count, int last) {
    uint64_t v[16];
    uint64_t m[16];
    unsigned i;
    unsigned round;
    for (i = 0; i < 16; ++i) {
        unsigned k;
        m[i] = 0;
        for (k = 8; k-- > 0;) {
            m[i] = m[i] << 8 | block[8 * i + k];
        }
    }
    for (i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = blake2b_iv[i];
    }
    v[12] ^= count;
    v[14] ^= (uint64_t)0 - (uint64_t)last;
    for (round = 0; round < 12; ++round) {
        const uint8_t* s = blake2b_sigma[round < 10 ? round : round - 10];
        for (i = 0; i < 8; ++i) {
            mix(v, blake2b_lanes[i], m[s[2 * i]], m[s[2 * i + 1]]);
        }
    }
    for (i = 0; i < 8; ++i) {
        h[i] ^= v[i] ^ v[i + 8];
    }
}

/* The bytes waiting in the block: the last block is held back, even when
 * full, until more bytes show that it is not the last. */
static size_t blake2b_held(const dz_blake2b* state) {
    return state->count == 0 ? 0u : (size_t)((state->count - 1u) % BLAKE2B_BLOCK) + 1u;
}

void dz_blake2b_init(dz_blake2b* state) {
    memcpy(state->h, blake2b_iv, sizeof state->h);
    state->h[0] ^= BLAKE2B_PARAMETERS;
    state->count = 0;
}

void dz_blake2b_update(dz_blake2b* state, const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    size_t i;
    for (i = 0; i < length; ++i) {
        const size_t at = (size_t)(state->count % BLAKE2B_BLOCK);
        if (at == 0 && state->count != 0) {
            compress(state->h, state->block, state->count, 0);
        }
        state->block[at] = p[i];
        state->count++;
    }
}

void dz_blake2b_final(dz_blake2b* state, unsigned char digest[64]) {
    const size_t held = blake2b_held(state);
    unsigned i;
    memset(state->block + held, 0, BLAKE2B_BLOCK - held);
    compress(state->h, state->block, state->count, 1);
    for (i = 0; i < 64; ++i) {
        digest[i] = (unsigned char)(state->h[i / 8] & 0xFFu);
        state->h[i / 8] >>= 8;
    }
}

/* ---- minisign's files ---------------------------------------------------- */

/* What the next call takes (dz_sig.stage). STAGE_COMMENT: the signature
 * is authentic and the trusted comment still held; the first image byte
 * starts the hash in its place (STAGE_IMAGE). */
enum { STAGE_KEY = 0, STAGE_SIGNATURE = 1, STAGE_COMMENT = 2, STAGE_IMAGE = 3, STAGE_DONE = 4 };

/* Lines: the key file has a comment and a base64 line; the signature file
 * a comment, a base64 line, the trusted comment and a base64 line. */
#define KEY_LINES 2u
#define SIGNATURE_LINES 4u
#define KEY_BYTES 42u       /* "Ed", key id, public key */
#define SIGNATURE_BYTES 74u /* "ED", key id, signature */
#define GLOBAL_BYTES 64u
#define KEY_ID_AT 2u
#define PAYLOAD_AT 10u /* the public key, or the signature, after the key id */

/* The trusted comment from the start of the text, the global signature in
 * its last 64 bytes. Each base64 line decodes into the text's end, where
 * nothing is kept while it is read: the key's line and line 1 come before
 * the comment, and line 3 is the global signature itself. */
#define TEXT_BYTES (DZ_SIG_COMMENT_MAX + GLOBAL_BYTES)
#define GLOBAL_AT DZ_SIG_COMMENT_MAX

/* "trusted comment: " is the end of "untrusted comment: ". */
static const char comment_prefix[] = "untrusted comment: ";
#define UNTRUSTED_PREFIX 19u
#define TRUSTED_PREFIX 17u

/* The padding character's value, past the alphabet's 64; any other
 * character's is more. */
#define PAD 64u

/* The first failure, which stays: every step runs only while none is. */
static void fail(dz_sig* sig, dz_sig_result result) {
    sig->result = (uint8_t)result;
}

static unsigned lines_in_file(const dz_sig* sig) {
    return sig->stage == STAGE_KEY ? KEY_LINES : SIGNATURE_LINES;
}

/* The bytes line 1 or 3 decodes to. */
static unsigned bytes_on_line(const dz_sig* sig) {
    return sig->stage == STAGE_KEY ? KEY_BYTES : sig->line == 1 ? SIGNATURE_BYTES : GLOBAL_BYTES;
}

static void next_line(dz_sig* sig) {
    sig->line = (uint8_t)(sig->line + 1u);
    sig->column = 0;
    sig->bits = 0;
    sig->quantum = 0;
    sig->padding = 0;
    sig->decoded = 0;
}

/* Line 1 or 3 is decoded, into the text's end: the key's line is checked
 * and kept; the signature's is checked against the key, and its signature
 * kept; the global signature stays where it is until it is checked. */
static void end_decoded_line(dz_sig* sig) {
    const int key = sig->stage == STAGE_KEY;
    const unsigned length = bytes_on_line(sig);
    const uint8_t* line = sig->signed_text.then.text + (TEXT_BYTES - length);
    unsigned i;
    if (sig->decoded != length) {
        fail(sig, DZ_SIG_BAD_LENGTH);
    } else if (sig->line == 3) {
        return;
    } else if (line[0] != 'E' || line[1] != (key ? 'd' : 'D')) {
        fail(sig, !key && line[0] == 'E' && line[1] == 'd' ? DZ_SIG_LEGACY : DZ_SIG_ALGORITHM);
    } else if (key) {
        memcpy(sig->key_line, line, KEY_BYTES);
    } else {
        for (i = KEY_ID_AT; i < PAYLOAD_AT; ++i) {
            if (line[i] != sig->key_line[i]) {
                fail(sig, DZ_SIG_KEY_ID);
                return;
            }
        }
        memcpy(sig->signed_text.signature, line + PAYLOAD_AT, 64);
    }
}

/* A character's value, from "+" (43) to "z" (122): 0 to 63 in the
 * standard alphabet, PAD for "=", more for any other. */
static const uint8_t base64_values[80] = {
    62, 65, 65, 65, 63, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65, 65, 65, 64, 65, 65, 65, 0,  1,  2,  3,  4,
    5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 65, 65, 65, 65, 65, 65,
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
};

static unsigned base64_value(unsigned c) {
    return c - 43u < 80u ? base64_values[c - 43u] : PAD + 1u;
}

/* One character of a base64 line: the standard alphabet, padded as
 * minisign pads it ("=" or "==" to make up the last quantum of four, with
 * no bits set under them; the line's length is checked at its end). The
 * bits not yet sent out as a byte are the last `quantum` of `bits` (the
 * ones above them are spent). */
static void take_base64(dz_sig* sig, unsigned c) {
    const unsigned value = base64_value(c);
    const unsigned length = bytes_on_line(sig);
    if (value == PAD ? (sig->column - 1u) % 4u < 2u : value > PAD || sig->padding != 0) {
        fail(sig, DZ_SIG_BAD_BASE64);
    } else if (value == PAD) {
        sig->padding = 1;
    } else {
        sig->bits = sig->bits << 6 | value;
        sig->quantum = (uint8_t)(sig->quantum + 6u);
        if (sig->quantum >= 8) {
            sig->quantum = (uint8_t)(sig->quantum - 8u);
            if (sig->decoded >= length) {
                fail(sig, DZ_SIG_BAD_LENGTH);
            } else {
                sig->signed_text.then.text[TEXT_BYTES - length + sig->decoded] =
                    (uint8_t)(sig->bits >> sig->quantum & 0xFFu);
                sig->decoded = (uint8_t)(sig->decoded + 1u);
            }
        }
    }
}

static unsigned prefix_length(const dz_sig* sig) {
    return sig->line == 2 ? TRUSTED_PREFIX : UNTRUSTED_PREFIX;
}

/* One byte of a line before the last, not its end. */
static void take(dz_sig* sig, unsigned c) {
    const unsigned column = sig->column;
    const unsigned prefix = prefix_length(sig);
    if (column >= (sig->line == 2 ? TRUSTED_PREFIX + DZ_SIG_COMMENT_MAX : DZ_SIG_LINE_MAX)) {
        fail(sig, DZ_SIG_LONG_LINE);
    } else {
        sig->column = (uint16_t)(column + 1u);
        if (sig->line % 2 == 1) {
            take_base64(sig, c);
        } else if (column < prefix) {
            if (c != (unsigned char)comment_prefix[UNTRUSTED_PREFIX - prefix + column]) {
                fail(sig, DZ_SIG_BAD_COMMENT);
            }
        } else if (sig->line == 2) {
            sig->signed_text.then.text[column - TRUSTED_PREFIX] = (uint8_t)c;
            sig->comment_length = (uint8_t)(column + 1u - TRUSTED_PREFIX);
        }
    }
}

static void end_line(dz_sig* sig) {
    if (sig->line % 2 == 1) {
        if (sig->column % 4 != 0 || (sig->bits & ((1u << sig->quantum) - 1u)) != 0) {
            fail(sig, DZ_SIG_BAD_BASE64);
        } else {
            end_decoded_line(sig);
        }
    } else if (sig->column < prefix_length(sig)) {
        fail(sig, DZ_SIG_BAD_COMMENT);
    }
    next_line(sig);
}

/* Lines end at "\n"; the last one may lack it. */
static void read_text(dz_sig* sig, const uint8_t* p, size_t length) {
    size_t i;
    for (i = 0; i < length && sig->result == DZ_SIG_OK; ++i) {
        if (sig->line >= lines_in_file(sig)) {
            fail(sig, DZ_SIG_EXTRA_LINE);
        } else if (p[i] == '\n') {
            end_line(sig);
        } else {
            take(sig, p[i]);
        }
    }
}

/* The file ended: a line begun ends with it (only lines before the last
 * are ever begun). */
static void end_text(dz_sig* sig) {
    if (sig->column != 0) {
        read_text(sig, (const uint8_t*)"\n", 1);
    }
    if (sig->result == DZ_SIG_OK && sig->line < lines_in_file(sig)) {
        fail(sig, DZ_SIG_MISSING_LINE);
    }
}

/* Whether `sig` was started by dz_sig_init of this build, with the
 * members that index an array or count a shift in range (the others are
 * checked where they are used). */
static int sound(const dz_sig* sig) {
    return sig->layout == DZ_SIG_LAYOUT && sig->comment_length <= DZ_SIG_COMMENT_MAX && sig->quantum < 8;
}

/* The start of every call that changes `sig`: whether it may go on at
 * `stage`. A call out of turn fails the check. */
static int enter(dz_sig* sig, unsigned stage) {
    if (!sound(sig) || sig->result != DZ_SIG_OK) {
        return 0;
    }
    if (sig->stage != stage) {
        fail(sig, DZ_SIG_MISUSE);
        return 0;
    }
    return 1;
}

/* An Ed25519 signature checked by the caller's function: the check moves
 * on to its next stage, or fails with `failure` (a missing function never
 * passes). */
static void verify_stage(dz_sig* sig, dz_ed25519_verify_fn verify, const uint8_t* signature, const uint8_t* message,
                         size_t length, dz_sig_result failure) {
    if (sig->result == DZ_SIG_OK) {
        if (verify == NULL || verify(signature, message, length, sig->key_line + PAYLOAD_AT) != 0) {
            fail(sig, failure);
        } else {
            sig->stage = (uint8_t)(sig->stage + 1u);
        }
    }
}

/* Every line of the key is in: the signature's come next. */
static void key_done(dz_sig* sig) {
    if (sig->result == DZ_SIG_OK) {
        sig->stage = STAGE_SIGNATURE;
        next_line(sig);
        sig->line = 0;
    }
}

/* Every line of the signature is in: the global signature, over the
 * signature and the trusted comment (the bytes of `signed_text` from its
 * start), decides whether the file is genuine. */
static void signature_done(dz_sig* sig, dz_ed25519_verify_fn verify) {
    verify_stage(sig, verify, sig->signed_text.then.text + GLOBAL_AT, (const uint8_t*)&sig->signed_text,
                 64u + sig->comment_length, DZ_SIG_GLOBAL);
}

/* The start of a call that takes the image: the first one starts the hash
 * in the bytes that held the trusted comment. */
static int enter_image(dz_sig* sig) {
    if (sig->stage == STAGE_COMMENT && enter(sig, STAGE_COMMENT)) {
        dz_blake2b_init(&sig->signed_text.then.hash);
        sig->stage = STAGE_IMAGE;
    }
    return enter(sig, STAGE_IMAGE);
}

/* Line 1 of either file, decoded by the caller. */
static void take_decoded(dz_sig* sig, const unsigned char* line, unsigned length) {
    memcpy(sig->signed_text.then.text + (TEXT_BYTES - length), line, length);
    sig->line = 1;
    sig->decoded = (uint8_t)length;
    end_decoded_line(sig);
}

void dz_sig_init(dz_sig* sig) {
    memset(sig, 0, sizeof *sig);
    sig->layout = DZ_SIG_LAYOUT;
}

dz_sig_result dz_sig_key_text(dz_sig* sig, const void* text, size_t length) {
    if (enter(sig, STAGE_KEY)) {
        read_text(sig, (const uint8_t*)text, length);
        end_text(sig);
        key_done(sig);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_key_bytes(dz_sig* sig, const unsigned char key[42]) {
    if (enter(sig, STAGE_KEY)) {
        take_decoded(sig, key, KEY_BYTES);
        key_done(sig);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_signature_text(dz_sig* sig, const void* data, size_t length) {
    if (enter(sig, STAGE_SIGNATURE)) {
        read_text(sig, (const uint8_t*)data, length);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_signature_end(dz_sig* sig, dz_ed25519_verify_fn verify) {
    if (enter(sig, STAGE_SIGNATURE)) {
        end_text(sig);
        signature_done(sig, verify);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_signature_bytes(dz_sig* sig, const unsigned char signature[74], const void* comment,
                                     size_t comment_length, const unsigned char global[64],
                                     dz_ed25519_verify_fn verify) {
    if (enter(sig, STAGE_SIGNATURE)) {
        take_decoded(sig, signature, SIGNATURE_BYTES);
        if (sig->result == DZ_SIG_OK && comment_length > DZ_SIG_COMMENT_MAX) {
            fail(sig, DZ_SIG_LONG_LINE);
        }
        if (sig->result == DZ_SIG_OK) {
            memcpy(sig->signed_text.then.text, comment, comment_length);
            sig->comment_length = (uint8_t)comment_length;
            memcpy(sig->signed_text.then.text + GLOBAL_AT, global, GLOBAL_BYTES);
            signature_done(sig, verify);
        }
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_feed(dz_sig* sig, const void* data, size_t length) {
    if (enter_image(sig)) {
        dz_blake2b_update(&sig->signed_text.then.hash, data, length);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_finish(dz_sig* sig, dz_ed25519_verify_fn verify) {
    if (enter_image(sig)) {
        unsigned char digest[64];
        dz_blake2b_final(&sig->signed_text.then.hash, digest);
        verify_stage(sig, verify, sig->signed_text.signature, digest, sizeof digest, DZ_SIG_FILE);
    }
    return dz_sig_status(sig);
}

dz_sig_result dz_sig_status(const dz_sig* sig) {
    return sound(sig) ? (dz_sig_result)sig->result : DZ_SIG_MISUSE;
}

const char* dz_sig_trusted_comment(const dz_sig* sig, size_t* length) {
    const int held = dz_sig_status(sig) == DZ_SIG_OK && sig->stage == STAGE_COMMENT;
    *length = held ? sig->comment_length : 0u;
    return held ? (const char*)sig->signed_text.then.text : NULL;
}

/* SPDX-License-Identifier: MIT */
/* Copyright (C) 2026 Nimbrecast */
/*
 * The check of an update image's minisign signature on the device, as the
 * image arrives: beside dz_check_feed, one chunk at a time.
 *
 * minisign's default (prehashed) signature is Ed25519 over the BLAKE2b-512
 * of the file. Its files are text, one item a line:
 *
 *   public key   untrusted comment: <text>
 *                base64 of "Ed" . key id (8) . public key (32)
 *   signature    untrusted comment: <text>
 *                base64 of "ED" . key id (8) . signature (64)
 *                trusted comment: <text>
 *                base64 of the global signature (64): Ed25519 over the
 *                64 signature bytes followed by the trusted comment's text
 *
 * The order of the calls:
 *
 *   1. dz_sig_init, then the public key: dz_sig_key_text (the key file's
 *      text) or dz_sig_key_bytes (its 42 decoded bytes);
 *   2. the signature: dz_sig_signature_text (the .minisig file's text, in
 *      chunks of any size) then dz_sig_signature_end, or in one call
 *      dz_sig_signature_bytes (its decoded lines). Here the key id and the
 *      global signature are checked: DZ_SIG_OK means the signature file
 *      is authentic and made with this key, before any image byte has
 *      come, so before anything is erased. The trusted comment can then
 *      be read (dz_sig_trusted_comment), up to the first dz_sig_feed:
 *      copy what is needed from it (the version, say) before feeding;
 *   3. the image's bytes, in chunks of any size: dz_sig_feed;
 *   4. the final verdict: dz_sig_finish checks the signature over the
 *      BLAKE2b-512 of every byte fed.
 *
 * Ed25519 is not here: the caller plugs in a verify function (from its own
 * crypto library or secure element) of type dz_ed25519_verify_fn.
 *
 * Plain C99, freestanding: no heap, no stdio, no mutable static data,
 * nothing from the C library but memcpy and memset. The context is plain
 * data of a fixed size with no pointers in it: copy it anywhere (to flash
 * before a reboot, say) and go on from the copy. The image's hash state
 * is started by the first dz_sig_feed, in the bytes that held the trusted
 * comment and the global signature until then.
 *
 * Every public name begins with dz_ or DZ_.
 */
#ifndef LIBUTILS_SIGNATURE_CHECK_H
#define LIBUTILS_SIGNATURE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Verifies the Ed25519 signature `signature` of the `length` bytes at
 * `message` under `public_key`. Returns 0 when the signature is valid and
 * anything else when it is not, as libsodium's crypto_sign_verify_detached
 * does (whose message length is an unsigned long long: wrap it). It is
 * called at most twice per check: once with the 64 signature bytes and the
 * trusted comment (at most 64 + DZ_SIG_COMMENT_MAX bytes), once with the
 * 64-byte BLAKE2b-512 of the image.
 */
typedef int (*dz_ed25519_verify_fn)(const unsigned char signature[64], const unsigned char* message, size_t length,
                                    const unsigned char public_key[32]);

/*
 * What a call leaves the check in. DZ_SIG_OK is "no fault so far" (after
 * dz_sig_signature_end: the signature is authentic; after dz_sig_finish:
 * the image is signed). Every other value is a failure, and it stays: each
 * later call returns it and changes nothing.
 */
typedef enum dz_sig_result {
    DZ_SIG_OK = 0,
    /* The file is garbled: */
    DZ_SIG_BAD_BASE64 = 1,   /* a character outside the alphabet, misplaced padding, bits left under it */
    DZ_SIG_BAD_LENGTH = 2,   /* a base64 line that decodes to the wrong number of bytes */
    DZ_SIG_BAD_COMMENT = 3,  /* a comment line without "untrusted comment: " or "trusted comment: " */
    DZ_SIG_MISSING_LINE = 4, /* the file ended before its last line */
    DZ_SIG_EXTRA_LINE = 5,   /* something after the last line */
    DZ_SIG_LONG_LINE = 6,    /* a line longer than DZ_SIG_LINE_MAX, a trusted comment past DZ_SIG_COMMENT_MAX */
    /* The file is sound, but not what this device takes: */
    DZ_SIG_ALGORITHM = 7, /* the algorithm bytes are not "Ed" (key) or "ED" (signature) */
    DZ_SIG_LEGACY = 8,    /* a legacy signature ("Ed": over the whole file, not its hash) */
    DZ_SIG_KEY_ID = 9,    /* signed with another key: the key ids differ */
    DZ_SIG_GLOBAL = 10,   /* the global signature fails: the trusted comment or signature was changed */
    DZ_SIG_FILE = 11,     /* the signature of the image fails: the image is not the one signed */
    DZ_SIG_MISUSE = 12    /* a call out of turn, a NULL verify function, or a context that dz_sig_init
                             of this build did not start (or whose members are out of range) */
} dz_sig_result;

/* The longest trusted comment taken, in bytes (without its prefix). The
 * packaging tool signs "timestamp:T<TAB>file:NAME<TAB>hashed<TAB>
 * component:C<TAB>version:A.B.C.D<TAB>silicon:S": it fits with a NAME of
 * up to 107 bytes whatever the numbers. */
#define DZ_SIG_COMMENT_MAX 200u
/* The longest line of any other kind, in bytes (without its newline). */
#define DZ_SIG_LINE_MAX 1043u /* "untrusted comment: " and 1024 bytes, minisign's own limit */

/*
 * The layout of dz_sig: it changes whenever the members below change.
 * dz_sig_init stamps a context with it; a context of another layout (one
 * saved by another build) fails every call with DZ_SIG_MISUSE.
 */
#define DZ_SIG_LAYOUT 2u

/* BLAKE2b-512 (RFC 7693: unkeyed, 64-byte digest), streaming. Plain data:
 * the bytes held for the next block are those past the last whole block
 * hashed, found from `count`. */
typedef struct dz_blake2b {
    uint64_t h[8];
    uint64_t count;     /* bytes taken in so far */
    uint8_t block[128]; /* the block being filled */
} dz_blake2b;

void dz_blake2b_init(dz_blake2b* state);
void dz_blake2b_update(dz_blake2b* state, const void* data, size_t length);
/* The digest of every byte taken in; the state is spent after it. */
void dz_blake2b_final(dz_blake2b* state, unsigned char digest[64]);

/*
 * What the global signature signs, the 64 signature bytes followed by the
 * trusted comment, as one run of bytes: the verify function is handed the
 * bytes of this struct from its start. After the signature come, until
 * the first image byte, the trusted comment and then the global signature
 * (the base64 lines decode into the end of `text`), and from it on, in
 * the same bytes, the image's hash.
 */
typedef struct dz_sig_signed_text {
    uint8_t signature[64]; /* the image's signature, from line 2 of the signature file */
    union dz_sig_after_signature {
        uint8_t text[DZ_SIG_COMMENT_MAX + 64];
        dz_blake2b hash;
    } then;
} dz_sig_signed_text;

/*
 * The state of one signature check, plain data: at most 384 bytes, no
 * pointers. Its members are the library's own; read it through the calls.
 */
typedef struct dz_sig {
    uint32_t bits;        /* the values of the base64 quantum being read, 7 bits each */
    uint16_t column;      /* bytes read of the current line */
    uint8_t key_line[42]; /* the key file's decoded line: "Ed", key id, public key */
    uint8_t comment_length;
    uint8_t layout;  /* DZ_SIG_LAYOUT, from dz_sig_init */
    uint8_t stage;   /* what the next call takes */
    uint8_t result;  /* a dz_sig_result */
    uint8_t line;    /* lines done in the current file */
    uint8_t quantum; /* base64 characters of the quantum read */
    uint8_t padding; /* padding characters that ended the line's base64 */
    uint8_t decoded; /* bytes decoded on the current line */
    dz_sig_signed_text signed_text;
} dz_sig;

/* C99 has no static assertion: an array of negative size stops the build. */
typedef char dz_sig_fits_in_384_bytes[sizeof(dz_sig) <= 384 ? 1 : -1];
typedef char dz_sig_comment_follows_signature[offsetof(dz_sig_signed_text, then) == 64 ? 1 : -1];
/* A decoded line (74 bytes at most) fits in `text`; the length fits in a byte. */
typedef char dz_sig_comment_max_in_range[DZ_SIG_COMMENT_MAX + 64 >= 74 && DZ_SIG_COMMENT_MAX <= 255 ? 1 : -1];

/* Starts a check. */
void dz_sig_init(dz_sig* sig);

/* The public key: the whole text of minisign's public key file (two lines,
 * each ended by "\n"; the last may lack it), or its 42 decoded bytes. */
dz_sig_result dz_sig_key_text(dz_sig* sig, const void* text, size_t length);
dz_sig_result dz_sig_key_bytes(dz_sig* sig, const unsigned char key[42]);

/*
 * The signature file's text, in chunks of any size (0 is harmless; `data`
 * may then be NULL); then dz_sig_signature_end when the file has ended,
 * which checks the key id and the global signature with `verify`.
 */
dz_sig_result dz_sig_signature_text(dz_sig* sig, const void* data, size_t length);
dz_sig_result dz_sig_signature_end(dz_sig* sig, dz_ed25519_verify_fn verify);

/*
 * The same in one call, from the signature file's decoded lines: line 2's
 * 74 bytes, the trusted comment's text (without "trusted comment: " and
 * the newline; at most DZ_SIG_COMMENT_MAX bytes) and line 4's 64 bytes.
 */
dz_sig_result dz_sig_signature_bytes(dz_sig* sig, const unsigned char signature[74], const void* comment,
                                     size_t comment_length, const unsigned char global[64],
                                     dz_ed25519_verify_fn verify);

/* The image's next `length` bytes (0 is harmless to the verdict; `data`
 * may then be NULL). The first call, of any length, ends the trusted
 * comment: dz_sig_trusted_comment gives NULL from then on. */
dz_sig_result dz_sig_feed(dz_sig* sig, const void* data, size_t length);

/* The final verdict, once every byte of the image was fed: DZ_SIG_OK when
 * the signature holds over them. */
dz_sig_result dz_sig_finish(dz_sig* sig, dz_ed25519_verify_fn verify);

/* The result as it stands. */
dz_sig_result dz_sig_status(const dz_sig* sig);

/*
 * The trusted comment's text, authenticated by the global signature: its
 * bytes (not terminated) and, through `length` (not NULL), how many. Only
 * between the signature's success (dz_sig_signature_end or
 * dz_sig_signature_bytes) and the first dz_sig_feed or dz_sig_finish:
 * NULL (and 0) before, after, and once the check has failed. The pointer
 * is into `sig`, and its bytes are overwritten by the first feed: copy
 * what is needed from them first.
 */
const char* dz_sig_trusted_comment(const dz_sig* sig, size_t* length);

#ifdef __cplusplus
}
#endif

#endif /* LIBUTILS_SIGNATURE_CHECK_H */

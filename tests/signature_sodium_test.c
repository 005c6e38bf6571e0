/*
 * The signature check against libsodium: its BLAKE2b against
 * crypto_generichash on random inputs in every split, and signatures made
 * here with crypto_sign_detached in minisign's format, checked with
 * crypto_sign_verify_detached plugged in, sound and tampered with.
 *
 *   signature_sodium_test                      the tests
 *   signature_sodium_test --write DIR          a key, an image and its
 *       signature in minisign's files: DIR/key.pub, DIR/image.dat,
 *       DIR/image.dat.minisig (for `minisign -V`)
 *   signature_sodium_test --check KEY SIG IMAGE
 *       checks files (minisign's own): prints the result and the trusted
 *       comment; status 0 when the image is signed, 1 when not
 */
#include <libutils/signature_check.h>

#include <sodium.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_checks.h"
#include "signature_sample.h"

/* Adapts libsodium to the verifier callback that the dz_sig calls take.
   crypto_sign_verify_detached returns 0 for a valid Ed25519 signature and -1 otherwise, and it
   takes the length as unsigned long long. */
static int sodium_verify(const unsigned char signature[64], const unsigned char* message, size_t length,
                         const unsigned char public_key[32]) {
    return crypto_sign_verify_detached(signature, message, (unsigned long long)length, public_key);
}

static const char* result_name(dz_sig_result result) {
    /* Entry n is printed for the result whose value is n, so this list must follow the order of
       dz_sig_result's enumerators. */
    static const char* const names[] = {"ok",         "bad base64", "bad length", "bad comment", "missing line",
                                        "extra line", "long line",  "algorithm",  "legacy",      "key id",
                                        "global",     "file",       "misuse"};
    /* The unsigned cast also pushes a negative value past the bound, so any value outside the
       table prints "?" instead of reading out of range. */
    return (unsigned)result < sizeof names / sizeof names[0] ? names[result] : "?";
}

/* ---- BLAKE2b against crypto_generichash ----------------------------------- */

static void test_blake2b(void) {
    /* The buffer is 1 MiB, so it is static rather than on the stack. It is filled once, and both
       loops hash prefixes of it. */
    static unsigned char data[1 << 20];
    unsigned char mine[64];
    unsigned char theirs[64];
    size_t length;
    size_t split;
    unsigned round;
    randombytes_buf(data, sizeof data);
    /* Every split point of every length up to three blocks and a bit. */
    for (length = 0; length <= 400; ++length) {
        /* Collects every split of one length into a single EXPECT, so a failure reports the length
           rather than one of up to 401 splits. */
        int all = 1;
        /* A 64-byte output with no key is plain BLAKE2b-512, the reference dz_blake2b must match.
           Lengths 0 to 400 cross the 128-byte block edges at 128, 256 and 384. */
        crypto_generichash(theirs, 64, data, length, NULL, 0);
        /* Split 0 and split == length give one empty update, which must leave the state unchanged. */
        for (split = 0; split <= length; ++split) {
            dz_blake2b state;
            dz_blake2b_init(&state);
            dz_blake2b_update(&state, data, split);
            dz_blake2b_update(&state, data + split, length - split);
            dz_blake2b_final(&state, mine);
            all &= memcmp(mine, theirs, 64) == 0;
        }
        EXPECT(all);
    }
    /* Long inputs in random chunks. */
    for (round = 0; round < 40; ++round) {
        dz_blake2b state;
        size_t at = 0;
        /* randombytes_uniform(n) returns 0..n-1, so the +1 lets the full 1 MiB be drawn. */
        length = randombytes_uniform(sizeof data + 1);
        crypto_generichash(theirs, 64, data, length, NULL, 0);
        dz_blake2b_init(&state);
        while (at < length) {
            /* Even rounds take many small chunks (under 300 bytes), odd rounds large ones (under
               70000). A chunk may be zero, which tests empty updates in the middle of a stream. */
            size_t n = randombytes_uniform(round % 2 == 0 ? 300u : 70000u);
            /* Clamps the last chunk so the updates end exactly at length. */
            n = n < length - at ? n : length - at;
            dz_blake2b_update(&state, data + at, n);
            at += n;
        }
        dz_blake2b_final(&state, mine);
        EXPECT(memcmp(mine, theirs, 64) == 0);
    }
}

/* ---- the sample other tests take as known answers ------------------------- */

static void test_sample(void) {
    unsigned char digest[64];
    /* sizeof sample_comment counts its terminator, so the 64 signature bytes plus the comment
       always fit. */
    unsigned char message[64 + sizeof sample_comment];
    const size_t comment = strlen(sample_comment);
    crypto_generichash(digest, 64, sample_image, sizeof sample_image, NULL, 0);
    EXPECT(memcmp(digest, sample_digest, 64) == 0);
    /* Offset 10 skips the 2-byte algorithm and the 8-byte key id in both blobs. The signature
       covers the 64-byte digest, not the image. */
    EXPECT(crypto_sign_verify_detached(sample_signature_bytes + 10, sample_digest, 64, sample_key_bytes + 10) == 0);
    memcpy(message, sample_signature_bytes + 10, 64);
    memcpy(message + 64, sample_comment, comment);
    /* The global signature covers the 64 signature bytes followed by the comment, without its
       terminator. */
    EXPECT(crypto_sign_verify_detached(sample_global, message, 64 + comment, sample_key_bytes + 10) == 0);
}

/* ---- signatures made here -------------------------------------------------- */

struct signer {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    /* Random and written into both the key and every signature, so they match unless a tampering
       row changes one side. */
    unsigned char key_id[8];
};

/* What a signature file holds, decoded. */
struct signature {
    /* 74 bytes: 2 algorithm bytes, 8 key id bytes and a 64-byte Ed25519 signature. */
    unsigned char line[74]; /* algorithm, key id, signature */
    /* The +2 holds a comment one byte over DZ_SIG_COMMENT_MAX plus its terminator;
       EDIT_LONG_COMMENT needs that room. */
    char comment[DZ_SIG_COMMENT_MAX + 2];
    unsigned char global[64];
};

static void make_signer(struct signer* signer) {
    crypto_sign_keypair(signer->public_key, signer->secret_key);
    randombytes_buf(signer->key_id, sizeof signer->key_id);
}

/* Signs `image` as minisign does: prehashed ("ED"), or legacy ("Ed"). */
static void sign(const struct signer* signer, const unsigned char* image, size_t length, const char* comment,
                 int legacy, struct signature* out) {
    unsigned char digest[64];
    /* Sized for the 64 signature bytes plus a comment of up to DZ_SIG_COMMENT_MAX + 1 bytes, the
       longest sign is given. */
    unsigned char message[64 + DZ_SIG_COMMENT_MAX + 1];
    const size_t comment_length = strlen(comment);
    out->line[0] = 'E';
    /* 'D' marks the prehashed form, which signs the BLAKE2b-512 digest. 'd' marks the legacy form,
       which signs the image itself. */
    out->line[1] = legacy ? 'd' : 'D';
    memcpy(out->line + 2, signer->key_id, 8);
    if (legacy) {
        crypto_sign_detached(out->line + 10, NULL, image, length, signer->secret_key);
    } else {
        crypto_generichash(digest, 64, image, length, NULL, 0);
        crypto_sign_detached(out->line + 10, NULL, digest, 64, signer->secret_key);
    }
    /* The comment must fit `out->comment`, so it can be at most DZ_SIG_COMMENT_MAX + 1 characters. */
    strcpy(out->comment, comment);
    memcpy(message, out->line + 10, 64);
    memcpy(message + 64, comment, comment_length);
    crypto_sign_detached(out->global, NULL, message, 64 + comment_length, signer->secret_key);
}

static void base64(char* out, const unsigned char* bytes, size_t length) {
    /* The encoded length includes the terminating NUL. For example, 42 bytes encode to 56
       characters plus NUL, and 74 bytes to 100 plus NUL, so the callers' 64- and 128-byte buffers
       suffice. */
    sodium_bin2base64(out, sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), bytes, length,
                      sodium_base64_VARIANT_ORIGINAL);
}

static size_t key_text(char* out, const struct signer* signer) {
    unsigned char bytes[42];
    char line[64];
    /* A key blob is always "Ed", the key id and the 32-byte public key, 42 bytes in all, whatever
       form the signatures use. */
    bytes[0] = 'E';
    bytes[1] = 'd';
    memcpy(bytes + 2, signer->key_id, 8);
    memcpy(bytes + 10, signer->public_key, 32);
    base64(line, bytes, sizeof bytes);
    /* sprintf's count excludes the NUL, so the return value is the file's exact length. */
    return (size_t)sprintf(out, "untrusted comment: minisign public key\n%s\n", line);
}

/* A trusted comment as the host tool writes it, its file name made long
 * enough for `length` bytes (more than 80) in all: `out` has room for
 * `length` + 1. */
static const char* comment_of_length(char* out, size_t length) {
    /* The fixed parts are 26 and 49 characters, 75 together. For length 100, memset writes 25
       'n's. A length under 75 would make the memset count wrap around. */
    static const char start[] = "timestamp:1700000000\tfile:";
    static const char end[] = "\thashed\tcomponent:8192\tversion:2.1.0.7\tsilicon:A7";
    memcpy(out, start, sizeof start - 1);
    memset(out + sizeof start - 1, 'n', length - (sizeof start - 1) - (sizeof end - 1));
    /* sizeof end copies end's NUL too, so out[length] is 0. */
    memcpy(out + length - (sizeof end - 1), end, sizeof end);
    return out;
}

static size_t signature_text(char* out, const struct signature* signature) {
    char line[128];
    char global[128];
    base64(line, signature->line, sizeof signature->line);
    base64(global, signature->global, sizeof signature->global);
    /* The four lines are the untrusted comment, the base64 signature line, the trusted comment and
       the base64 global signature, each ending in a newline. */
    return (size_t)sprintf(out, "untrusted comment: signature from the test\n%s\ntrusted comment: %s\n%s\n", line,
                           signature->comment, global);
}

/* The check of text files, the signature file fed in chunks of `chunk`. */
static dz_sig_result check(const char* key, size_t key_length, const char* signature, size_t signature_length,
                           const unsigned char* image, size_t image_length, size_t chunk, int* reached_image) {
    dz_sig sig;
    size_t at;
    /* The key is given before any signature text. Signature text arrives in chunks so the parser
       must cope with lines split anywhere. */
    dz_sig_init(&sig);
    *reached_image = 0;
    dz_sig_key_text(&sig, key, key_length);
    /* chunk must be at least 1, or this loop never advances. */
    for (at = 0; at < signature_length; at += chunk) {
        dz_sig_signature_text(&sig, signature + at, signature_length - at < chunk ? signature_length - at : chunk);
    }
    /* All checks on the signature file finish here before any image byte is fed. reached_image
       stays 0 on this path, so a caller can tell an early rejection from a failure on the image. */
    if (dz_sig_signature_end(&sig, sodium_verify) != DZ_SIG_OK) {
        return dz_sig_status(&sig);
    }
    *reached_image = 1;
    for (at = 0; at < image_length; at += chunk) {
        dz_sig_feed(&sig, image + at, image_length - at < chunk ? image_length - at : chunk);
    }
    return dz_sig_finish(&sig, sodium_verify);
}

static void test_signed_here(void) {
    static unsigned char image[200000];
    /* Lengths sit on and around the 128-byte BLAKE2b block edges, plus empty and multi-block
       images. */
    static const size_t lengths[] = {0, 1, 127, 128, 129, 256, 4097, 200000};
    char longest[DZ_SIG_COMMENT_MAX + 1];
    const char* const comments[] = {"", "v", "timestamp:1767225600\tfile:image.dat\thashed",
                                    comment_of_length(longest, DZ_SIG_COMMENT_MAX)};
    struct signer signer;
    size_t i;
    size_t k;
    randombytes_buf(image, sizeof image);
    make_signer(&signer);
    for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        for (k = 0; k < sizeof comments / sizeof comments[0]; ++k) {
            struct signature signature;
            char key[256];
            char text[1024];
            size_t key_length = key_text(key, &signer);
            size_t text_length;
            int reached;
            dz_sig sig;
            const char* comment;
            size_t comment_length;
            sign(&signer, image, lengths[i], comments[k], 0, &signature);
            text_length = signature_text(text, &signature);
            /* The chunk grows with i: 1 byte for the first length, then 38, 75 and so on up to
               260. */
            EXPECT(check(key, key_length, text, text_length, image, lengths[i], 1 + i * 37, &reached) == DZ_SIG_OK);
            /* The decoded bytes, the same. */
            dz_sig_init(&sig);
            /* Reuses text as the 42-byte binary key, the same bytes key_text encodes. text_length
               is no longer needed. */
            memcpy(text, "Ed", 2);
            memcpy(text + 2, signer.key_id, 8);
            memcpy(text + 10, signer.public_key, 32);
            EXPECT(dz_sig_key_bytes(&sig, (const unsigned char*)text) == DZ_SIG_OK);
            /* The binary path skips base64 and line parsing and must accept the same signature as
               the text path did. */
            EXPECT(dz_sig_signature_bytes(&sig, signature.line, signature.comment, strlen(signature.comment),
                                          signature.global, sodium_verify) == DZ_SIG_OK);
            /* The trusted comment must be readable once the signature is accepted, before any
               image is fed, and byte for byte equal to what was signed. */
            comment = dz_sig_trusted_comment(&sig, &comment_length);
            EXPECT(comment != NULL && comment_length == strlen(comments[k]) &&
                   memcmp(comment, comments[k], comment_length) == 0);
            /* The whole image goes in one call here, against the chunked feed in check. */
            dz_sig_feed(&sig, image, lengths[i]);
            EXPECT(dz_sig_finish(&sig, sodium_verify) == DZ_SIG_OK);
        }
    }
}

/* Each value names one change made after signing and before checking. */
enum edit {
    EDIT_NONE,
    EDIT_IMAGE_BIT,
    EDIT_SIGNATURE_BYTE,
    EDIT_KEY_ID,
    EDIT_COMMENT,
    EDIT_GLOBAL,
    EDIT_LEGACY,
    EDIT_LONG_COMMENT,
    EDIT_OTHER_KEY,
    EDIT_TEXT /* the signature file's text: `find` replaced by `replace` */
};

struct tampering {
    const char* name;
    enum edit edit;
    const char* find;
    const char* replace;
    dz_sig_result expected;
    /* 1 when the check is expected to pass the signature file and reach the image. */
    int reached_image;
};

/* Only an image change gets past the signature file. Changing the signature bytes fails the global
   check, since the global signature covers them. */
static const struct tampering tamperings[] = {
    {"nothing", EDIT_NONE, NULL, NULL, DZ_SIG_OK, 1},
    {"one image bit", EDIT_IMAGE_BIT, NULL, NULL, DZ_SIG_FILE, 1},
    {"signature bytes", EDIT_SIGNATURE_BYTE, NULL, NULL, DZ_SIG_GLOBAL, 0},
    {"key id", EDIT_KEY_ID, NULL, NULL, DZ_SIG_KEY_ID, 0},
    {"trusted comment", EDIT_COMMENT, NULL, NULL, DZ_SIG_GLOBAL, 0},
    {"global signature", EDIT_GLOBAL, NULL, NULL, DZ_SIG_GLOBAL, 0},
    {"legacy signature (Ed)", EDIT_LEGACY, NULL, NULL, DZ_SIG_LEGACY, 0},
    {"trusted comment one byte too long", EDIT_LONG_COMMENT, NULL, NULL, DZ_SIG_LONG_LINE, 0},
    {"another key, the same id", EDIT_OTHER_KEY, NULL, NULL, DZ_SIG_GLOBAL, 0},
    {"base64 line truncated", EDIT_TEXT, "=\ntrusted", "\ntrusted", DZ_SIG_BAD_BASE64, 0},
    {"base64 garbled", EDIT_TEXT, "\ntrusted", "!\ntrusted", DZ_SIG_BAD_BASE64, 0},
    {"extra line", EDIT_TEXT, "==\n", "==\nmore\n", DZ_SIG_EXTRA_LINE, 0},
    {"missing line", EDIT_TEXT, "\ntrusted comment: ", "\n", DZ_SIG_BAD_COMMENT, 0},
};

static void test_tampering(void) {
    static unsigned char image[5000];
    struct signer signer;
    size_t i;
    randombytes_buf(image, sizeof image);
    make_signer(&signer);
    for (i = 0; i < sizeof tamperings / sizeof tamperings[0]; ++i) {
        const struct tampering* t = &tamperings[i];
        struct signature signature;
        /* Starts as a copy, so the key id matches. Only EDIT_OTHER_KEY gives it a new keypair,
           leaving the same id with a different public key. */
        struct signer other = signer;
        char key[256];
        char text[1024];
        size_t text_length;
        int reached;
        dz_sig_result result;
        /* Only the legacy row signs in the "Ed" form. */
        sign(&signer, image, sizeof image, "version:1.2.3.4", t->edit == EDIT_LEGACY, &signature);
        switch (t->edit) {
        case EDIT_IMAGE_BIT:
            /* Flipped after signing so only the image differs; the image is restored after the
               check so later rows see the original. */
            image[4321] ^= 0x08;
            break;
        case EDIT_SIGNATURE_BYTE:
            /* Offset 40 lies in the signature bytes, which occupy 10 to 73. */
            signature.line[40] ^= 0x01;
            break;
        case EDIT_KEY_ID:
            /* Offset 5 lies in the key id, which occupies 2 to 9. */
            signature.line[5] ^= 0x80;
            break;
        case EDIT_COMMENT:
            signature.comment[10] = '9';
            break;
        case EDIT_GLOBAL:
            signature.global[63] ^= 0x40;
            break;
        case EDIT_LONG_COMMENT: {
            char comment[DZ_SIG_COMMENT_MAX + 2];
            /* Re-signs properly with a comment one byte over the limit, so only its length can
               reject it. */
            sign(&signer, image, sizeof image, comment_of_length(comment, DZ_SIG_COMMENT_MAX + 1), 0, &signature);
            break;
        }
        case EDIT_OTHER_KEY:
            crypto_sign_keypair(other.public_key, other.secret_key);
            break;
        default:
            break;
        }
        text_length = signature_text(text, &signature);
        if (t->edit == EDIT_TEXT) {
            char copy[1024];
            /* Splices the text: the tail after `find` is saved, `replace` is written at the match,
               and the tail is appended. */
            char* at = strstr(text, t->find);
            EXPECT(at != NULL);
            if (at != NULL) {
                strcpy(copy, at + strlen(t->find));
                strcpy(at, t->replace);
                strcat(text, copy);
                text_length = strlen(text);
            }
        }
        /* The chunk size of 97 is not a divisor of 128, so lines and blocks are split unevenly. */
        result = check(key, key_text(key, &other), text, text_length, image, sizeof image, 97, &reached);
        /* Printed for the log, so each row's outcome shows even when it passes. */
        printf("%s: %s%s\n", t->name, result_name(result), reached ? "" : ", before the image");
        EXPECT(result == t->expected && reached == t->reached_image);
        if (t->edit == EDIT_IMAGE_BIT) {
            image[4321] ^= 0x08;
        }
    }
}

/* ---- files ---------------------------------------------------------------- */

static size_t read_file(const char* name, unsigned char* buffer, size_t size) {
    /* A file that cannot be opened ends the program with status 2. Anything past `size` bytes is
       not read. */
    FILE* file = fopen(name, "rb");
    size_t length;
    if (file == NULL) {
        perror(name);
        exit(2);
    }
    length = fread(buffer, 1, size, file);
    fclose(file);
    return length;
}

static void write_file(const char* directory, const char* name, const void* data, size_t length) {
    char path[4096];
    FILE* file;
    snprintf(path, sizeof path, "%s/%s", directory, name);
    file = fopen(path, "wb");
    /* A failed open, a short write or a failed close all end the program with status 2. */
    if (file == NULL || fwrite(data, 1, length, file) != length || fclose(file) != 0) {
        perror(path);
        exit(2);
    }
}

static int check_files(const char* key_file, const char* signature_file, const char* image_file) {
    static unsigned char key[4096];
    static unsigned char signature[16384];
    /* Static buffers keep these large arrays off the stack; the image may be up to 16 MiB. */
    static unsigned char image[1 << 24];
    const size_t key_length = read_file(key_file, key, sizeof key);
    const size_t signature_length = read_file(signature_file, signature, sizeof signature);
    const size_t image_length = read_file(image_file, image, sizeof image);
    dz_sig sig;
    dz_sig_result result;
    const char* comment;
    char kept[DZ_SIG_COMMENT_MAX];
    size_t comment_length;
    dz_sig_init(&sig);
    dz_sig_key_text(&sig, key, key_length);
    dz_sig_signature_text(&sig, signature, signature_length);
    dz_sig_signature_end(&sig, sodium_verify);
    /* The image's hash takes the comment's place: it is copied first. */
    comment = dz_sig_trusted_comment(&sig, &comment_length);
    /* The comment is copied and printed only when dz_sig_trusted_comment returned one. */
    if (comment != NULL) {
        memcpy(kept, comment, comment_length);
    }
    dz_sig_feed(&sig, image, image_length);
    result = dz_sig_finish(&sig, sodium_verify);
    printf("%s", result_name(result));
    if (comment != NULL) {
        printf(", trusted comment: %.*s", (int)comment_length, kept);
    }
    printf("\n");
    /* Status 0 only for DZ_SIG_OK, as `--check` promises. */
    return result == DZ_SIG_OK ? 0 : 1;
}

static void write_files(const char* directory) {
    static unsigned char image[10000];
    struct signer signer;
    struct signature signature;
    char text[1024];
    randombytes_buf(image, sizeof image);
    make_signer(&signer);
    /* Uses the prehashed "ED" form. */
    sign(&signer, image, sizeof image, "version:9.8.7.6", 0, &signature);
    /* text is reused: each file is written before text is filled again. */
    write_file(directory, "key.pub", text, key_text(text, &signer));
    write_file(directory, "image.dat", image, sizeof image);
    write_file(directory, "image.dat.minisig", text, signature_text(text, &signature));
}

int main(int argc, char** argv) {
    /* sodium_init must succeed before any libsodium call, the random ones included. */
    if (sodium_init() < 0) {
        printf("libsodium did not start\n");
        return 1;
    }
    if (argc == 3 && strcmp(argv[1], "--write") == 0) {
        write_files(argv[2]);
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "--check") == 0) {
        return check_files(argv[2], argv[3], argv[4]);
    }
    test_blake2b();
    test_sample();
    test_signed_here();
    test_tampering();
    /* The four tests run in order, and this returns checks_result's status once they have all run. */
    return checks_result();
}

/* SPDX-License-Identifier: MIT */
/* Copyright (C) 2026 Nimbrecast */
/*
 * The check of an update image, as it arrives: one definition of a whole
 * image, shared by the packaging tool's --verify and --extract and by the
 * device's update agent.
 *
 * Feed the image in chunks of any size, in order. As soon as the 72 header
 * bytes are in, every header check is decided and the fields are readable
 * (the early verdict: refuse the image before erasing anything). Finish
 * when the input ends (the final verdict: the length, the trailer byte and
 * the CRC-32). Each chunk is told back with the span of it that is
 * bitstream, so that the payload can be written out as it streams.
 *
 * Plain C99, freestanding: no heap, no stdio, no mutable static data,
 * nothing from the C library but memcpy and memset. The context is plain
 * data of a fixed size with no pointers in it: copy it anywhere (to flash
 * before a reboot, say) and go on feeding from the copy.
 *
 * Every public name begins with dz_ or DZ_.
 */
#ifndef LIBUTILS_IMAGE_CHECK_H
#define LIBUTILS_IMAGE_CHECK_H

#include "image.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a chunk, or the end of the input, leaves the check in. */
typedef enum dz_status {
    DZ_MORE = 0,     /* the headers are not all in yet */
    DZ_HEADERS = 1,  /* the headers are in and sound; the rest is to come */
    DZ_COMPLETE = 2, /* the whole image is in, and sound */
    DZ_FAILED = 3    /* a check failed; stays so whatever follows */
} dz_status;

/*
 * The checks, in the order the verdict lists them. A failed check has an
 * expected and a found value; what they hold is said beside each.
 */
typedef enum dz_check_id {
    DZ_CHECK_IMAGE_MAGIC = 0, /* IH_MAGIC; ih_magic */
    DZ_CHECK_HEADER_VERSION,  /* IH_VERSION; ih_version */
    DZ_CHECK_IMAGE_TYPE,      /* the larger type allowed (6 or 7); ih_type */
    DZ_CHECK_SUBTYPE,         /* the silicon's subtype; ih_subtype (not for codes past the map) */
    DZ_CHECK_CODE_SIZE,       /* payload size + 33, in 64 bits; ih_code_size */
    DZ_CHECK_HEADER_SIZE,     /* IH_SIZE; ih_size */
    DZ_CHECK_CONTROLLER_MIN,  /* IH_CONTROLLER_VERSION; ih_controller_version_min */
    DZ_CHECK_CONTROLLER_MAX,  /* IH_CONTROLLER_VERSION; ih_controller_version_max */
    DZ_CHECK_FPGA_MAGIC,      /* FPGA_HEADER_MAGIC; the FPGA header's magic */
    DZ_CHECK_FPGA_VERSION,    /* FPGA_HEADER_VERSION; its version */
    DZ_CHECK_FPGA_LENGTH,     /* FPGA_HEADER_LENGTH; its length */
    DZ_CHECK_COMPONENT,       /* the largest component (0x3FFF; from 0); the word's component */
    DZ_CHECK_PACKED_VERSION,  /* the low 16 bits the image header's version packs to; the word's */
    DZ_CHECK_BITSTREAM_SIZE,  /* 1 (at least); the payload size, 0 */
    DZ_CHECK_BITSTREAM_LIMIT, /* the largest payload the device takes; the payload size */
    DZ_CHECK_FLAGS,           /* FPGA_FLAG_COMPRESSED (or 0); the flags */
    DZ_CHECK_ATTRIBUTES,      /* the bits allowed (0x03); the attributes */
    DZ_CHECK_SILICON,         /* the known codes, one bit each (0x0F0F); the code */
    DZ_CHECK_RESERVED,        /* 0; the 8 reserved bytes, little-endian */
    DZ_CHECK_HEADER_CHECKSUM, /* the sum of FPGA header bytes 0 to 29; the stored checksum */
    DZ_CHECK_FILE_LENGTH,     /* payload size + 77; the bytes fed (more, if the input went on) */
    DZ_CHECK_TRAILER,         /* IMAGE_TRAILER_BYTE; the fifth byte from the end */
    DZ_CHECK_CRC,             /* the CRC of every byte before the last four; the last four */
    DZ_CHECK_TRAILER_AND_CRC, /* 5; the bytes after the headers, fewer than 5 */
    DZ_CHECK_HEADERS_PRESENT, /* 72; the bytes fed, fewer than the headers */
    DZ_CHECK_COUNT
} dz_check_id;

/*
 * The layout of dz_check: it changes whenever the members below change.
 * dz_check_init stamps a context with it, so that a context saved by a
 * build of another layout (in flash, across a firmware update) is refused
 * rather than misread: see dz_check_resumable.
 */
#define DZ_CHECK_LAYOUT 1u

/*
 * The state of one check, plain data: at most 128 bytes, no pointers.
 * Its members are the library's own; read it through the calls below.
 */
typedef struct dz_check {
    uint64_t fed;                         /* bytes fed so far */
    uint32_t crc;                         /* the register over every byte before the held-back ones */
    uint32_t max_payload;                 /* the largest payload the caller takes */
    uint32_t failed;                      /* one bit per failed check, by dz_check_id */
    uint8_t header[IMAGE_PAYLOAD_OFFSET]; /* the headers as they arrived */
    uint8_t tail[5];                      /* the last bytes after the headers: trailer byte and CRC, perhaps */
    uint8_t tail_length;
    uint8_t ended;  /* 0 while the input goes on; then how it ended */
    uint8_t layout; /* DZ_CHECK_LAYOUT, from dz_check_init */
} dz_check;

/* C99 has no static assertion: an array of negative size stops the build. */
typedef char dz_check_fits_in_128_bytes[sizeof(dz_check) <= 128 ? 1 : -1];

/* The part of a chunk that is bitstream, as an offset and a length in it. */
typedef struct dz_span {
    size_t offset;
    size_t length;
} dz_span;

/* A CRC routine a host plugs in: the register after `length` bytes more. */
typedef uint32_t (*dz_crc32_fn)(uint32_t crc, const unsigned char* data, size_t length);

/* One failed check. */
typedef struct dz_failure {
    dz_check_id check;
    uint64_t expected;
    uint64_t found;
} dz_failure;

/* The fields of both headers, decoded. */
typedef struct dz_fields {
    image_header_t image; /* ih_code_version_a..d: major, minor, revision, build */
    uint16_t fpga_magic;
    uint8_t fpga_version;
    uint8_t fpga_length;
    uint32_t component_version; /* the packed word; its parts below */
    uint32_t component;
    uint32_t packed_major;
    uint32_t packed_minor;
    uint32_t packed_revision;
    uint32_t modification_time; /* seconds since 1970, UTC */
    uint32_t payload_size;
    uint32_t flags;
    uint8_t attributes;
    uint8_t silicon;
    uint8_t reserved[8];
    uint16_t checksum;          /* as stored */
    uint16_t computed_checksum; /* over FPGA header bytes 0 to 29 */
} dz_fields;

/* How the image ended, as far as it was fed. */
typedef struct dz_ending {
    uint64_t length;       /* bytes fed; after the end, only once the headers were in */
    int went_on;           /* the input went on past what was fed (dz_check_stop) */
    int has_trailer;       /* the last five bytes fed follow the headers */
    uint8_t trailer;       /* the fifth byte from the end, when has_trailer */
    uint32_t stored_crc;   /* the last four bytes, when has_trailer */
    uint32_t computed_crc; /* over every byte before them, when has_trailer */
} dz_ending;

/* Starts a check that refuses a payload larger than `max_payload` bytes. */
void dz_check_init(dz_check* check, uint32_t max_payload);

/*
 * Whether a context read back from storage can be fed on: stamped with
 * this build's DZ_CHECK_LAYOUT by dz_check_init, whole (its members within
 * their ranges), and with the verdict its bytes give. Returns 1 or 0.
 * Every other call treats a context of another layout, or one out of
 * range, as DZ_FAILED, changes nothing in it and reads nothing from it.
 */
int dz_check_resumable(const dz_check* check);

/*
 * Takes the next `length` bytes of the image (0 is harmless; `data` may
 * then be NULL). `payload`, when not NULL, is set to the bytes of this
 * chunk that are bitstream, by the payload size the headers record (an
 * empty span before the headers are in). Returns the status after it.
 */
dz_status dz_check_feed(dz_check* check, const void* data, size_t length, dz_span* payload);

/* The same, with the CRC computed by `crc32` (NULL: the built-in one). */
dz_status dz_check_feed_with(dz_check* check, const void* data, size_t length, dz_span* payload, dz_crc32_fn crc32);

/* The status after what was fed so far. */
dz_status dz_check_status(const dz_check* check);

/*
 * The final verdict: the input ended after what was fed. The end checks
 * are decided; an image that ended early, or went on after its CRC, has
 * failed. Returns DZ_COMPLETE or DZ_FAILED. Read to the end of the input
 * before calling it: a DZ_COMPLETE from a feed means "whole so far". Bytes
 * fed after it mean the input went on after all: the image fails on its
 * length (they count in it once the headers are in, and never in the CRC).
 */
dz_status dz_check_finish(dz_check* check);

/*
 * The final verdict when the input goes on but the caller reads no more:
 * the image is longer than its headers allow (or the caller gave up early),
 * and the trailer byte and CRC are not checked. Returns DZ_FAILED.
 */
dz_status dz_check_stop(dz_check* check);

/*
 * Checks an image already in memory, with `check` left holding the
 * verdict. Returns DZ_COMPLETE or DZ_FAILED.
 */
dz_status dz_check_image(dz_check* check, uint32_t max_payload, const void* image, size_t length, dz_crc32_fn crc32);

/*
 * The check of what flash holds, after the image was written there.
 * `finished` is the check that passed the image as it arrived (ended by
 * dz_check_finish with DZ_COMPLETE, and accepted by dz_check_resumable);
 * `readback` is started from its headers, as if they
 * had just been fed. Feed `readback` the payload read back from flash, in
 * chunks of any size, then call dz_check_readback_finish with the same
 * `finished`, which feeds the trailer byte and CRC that `finished` kept
 * and gives the final verdict: DZ_COMPLETE only if flash holds the
 * payload byte for byte. Nothing beyond the finished context is needed.
 * dz_check_readback_init returns DZ_HEADERS, or DZ_FAILED (with
 * `readback` failed) when `finished` is not a complete, sound check.
 */
dz_status dz_check_readback_init(dz_check* readback, const dz_check* finished);
dz_status dz_check_readback_finish(dz_check* readback, const dz_check* finished);

/*
 * The failed checks one by one, in order: start `cursor` at 0; each call
 * fills `failure` with the next one and returns 1, or returns 0 when there
 * are no more. Header checks are there from the early verdict on, the end
 * checks once the check is finished.
 */
int dz_check_next_failure(const dz_check* check, unsigned* cursor, dz_failure* failure);

/* The CRC-32 of every byte fed before the end (a finish or a stop): what a
 * writer that feeds the image it writes appends after the trailer byte.
 * Bytes fed after the end never enter it. 0 (the CRC of nothing) for a
 * context dz_check_resumable refuses. */
uint32_t dz_check_crc(const dz_check* check);

/* A short fixed English name for a check ("CRC-32"), or "?" for none. */
const char* dz_check_name(dz_check_id check);

/* Fills `fields` once the headers are in; returns 1 then, else 0. */
int dz_check_fields(const dz_check* check, dz_fields* fields);

/* Fills `ending` with what the end of the input showed. */
void dz_check_ending(const dz_check* check, dz_ending* ending);

/* The largest payload an image can hold: its code size must fit 32 bits. */
#define DZ_LARGEST_PAYLOAD (0xFFFFFFFFu - IMAGE_CODE_SIZE_EXTRA)

/*
 * The image's CRC-32: the register `crc` (0 to start) after `length` more
 * bytes. A build picks the variant: the 1 KiB byte table by default,
 * DZ_CRC32_SMALL for a 64-byte table at a half to two-thirds of its
 * speed, or DZ_CRC32_FAST for 4 KiB of tables at two to three times its
 * speed. zlib's crc32() computes the same function as
 * ~crc32(~crc, data, length).
 */
uint32_t dz_crc32(uint32_t crc, const void* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* LIBUTILS_IMAGE_CHECK_H */

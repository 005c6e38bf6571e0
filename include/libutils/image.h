/* SPDX-License-Identifier: MIT */
/* Copyright (C) 2026 Nimbrecast */
/*
 * The update image read by the device-side update tool.
 *
 * An image is five consecutive regions, every multi-byte integer
 * little-endian whatever the host's byte order:
 *
 *   offset      length  region
 *   0           40      image header (image_header_t)
 *   40          32      FPGA header
 *   72          N       payload: the RBF bitstream, unchanged
 *   72 + N      1       trailer byte, always 0xFF
 *   73 + N      4       CRC-32 of bytes 0 to 72 + N
 *
 * Never copy an image_header_t's memory to or from a file: move its fields
 * one byte at a time, so that the layout is the same on every host.
 *
 * Plain C99, shared with the update tool.
 */
#ifndef LIBUTILS_IMAGE_H
#define LIBUTILS_IMAGE_H

#include <stdint.h>

/*
 * The image's integer types. A firmware that has its own (U-Boot and Linux
 * define u8, u16 and u32 as unsigned char, short and int) defines
 * LIBUTILS_HAVE_U8_U16_U32 before including this header, and its types are
 * used; they must be of these widths, which the assertions below check.
 */
#ifndef LIBUTILS_HAVE_U8_U16_U32
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
#endif
typedef char image_u8_is_8_bits[sizeof(u8) == 1 && (u8)-1 == 0xFFu ? 1 : -1];
typedef char image_u16_is_16_bits[sizeof(u16) == 2 && (u16)-1 == 0xFFFFu ? 1 : -1];
typedef char image_u32_is_32_bits[sizeof(u32) == 4 && (u32)-1 == 0xFFFFFFFFu ? 1 : -1];

typedef struct image_header_s {
    u32 ih_magic;                  /* IH_MAGIC */
    u32 ih_version;                /* IH_VERSION, the header layout version */
    u32 ih_type;                   /* IH_TYPE_FPGA or IH_TYPE_FPGA_DIAGNOSTIC */
    u32 ih_subtype;                /* from the silicon code (FPGA_SUBTYPE_MAP) */
    u32 ih_code_size;              /* FPGA header + payload + trailer byte, mod 2^32 */
    u32 ih_size;                   /* IH_SIZE, the size of this header */
    u32 ih_controller_version_min; /* IH_CONTROLLER_VERSION */
    u32 ih_controller_version_max; /* IH_CONTROLLER_VERSION */
    u16 ih_code_version_a;         /* version major, low 16 bits */
    u16 ih_code_version_b;         /* version minor, low 16 bits */
    u16 ih_code_version_c;         /* version revision, low 16 bits */
    u16 ih_code_version_d;         /* version build, low 16 bits */
} image_header_t;

#ifdef __cplusplus
static_assert(sizeof(image_header_t) == 40, "image_header_t must be 40 bytes with no padding");
#else
/* C99 has no static assertion: an array of negative size stops the build. */
typedef char image_header_t_is_40_bytes[sizeof(image_header_t) == 40 ? 1 : -1];
#endif

/* Image header values. */
#define IH_MAGIC 0x0106F1A5u
#define IH_VERSION 4u
#define IH_TYPE_FPGA 6u
#define IH_TYPE_FPGA_DIAGNOSTIC 7u
#define IH_SIZE 40u
#define IH_CONTROLLER_VERSION 3u

/*
 * FPGA header, 32 bytes at file offset 40 (offsets from its start):
 *   0  u16 magic FPGA_HEADER_MAGIC (file bytes 0x4F 0x53)
 *   2  u8  FPGA_HEADER_VERSION
 *   3  u8  FPGA_HEADER_LENGTH
 *   4  u32 component/version word: component << 16 | (major & 0xF) << 12
 *          | (minor & 0xFF) << 4 | (revision & 0xF)
 *   8  u32 modification time of the bitstream, seconds since the epoch
 *   12 u32 payload size N
 *   16 u32 flags: FPGA_FLAG_COMPRESSED or 0
 *   20 u8  attributes: FPGA_ATTR_ENGINEERING | FPGA_ATTR_HIGH_POWER
 *   21 u8  silicon code (FPGA_SILICON_*)
 *   22 u16, 24 u32, 28 u16: reserved, 0
 *   30 u16 checksum: sum of bytes 0 to 29, modulo 65536
 */
#define FPGA_HEADER_OFFSET 40u
#define FPGA_HEADER_SIZE 32u
#define FPGA_HEADER_MAGIC_OFFSET 0u
#define FPGA_HEADER_VERSION_OFFSET 2u
#define FPGA_HEADER_LENGTH_OFFSET 3u
#define FPGA_HEADER_WORD_OFFSET 4u
#define FPGA_HEADER_TIME_OFFSET 8u
#define FPGA_HEADER_PAYLOAD_SIZE_OFFSET 12u
#define FPGA_HEADER_FLAGS_OFFSET 16u
#define FPGA_HEADER_ATTRIBUTES_OFFSET 20u
#define FPGA_HEADER_SILICON_OFFSET 21u
#define FPGA_HEADER_RESERVED_OFFSET 22u /* 8 bytes, all 0 */
#define FPGA_HEADER_CHECKSUM_OFFSET 30u

#define FPGA_HEADER_MAGIC 0x534Fu
#define FPGA_HEADER_VERSION 1u
#define FPGA_HEADER_LENGTH 32u
#define FPGA_FLAG_COMPRESSED 1u
#define FPGA_ATTR_ENGINEERING 0x01u
#define FPGA_ATTR_HIGH_POWER 0x02u

/* Silicon codes; every code indexes FPGA_SUBTYPE_MAP for ih_subtype. */
#define FPGA_SILICON_A3 0u
#define FPGA_SILICON_A4 1u
#define FPGA_SILICON_A5 2u
#define FPGA_SILICON_A7 3u
#define FPGA_SILICON_D3 8u
#define FPGA_SILICON_D4 9u
#define FPGA_SILICON_D5 10u
#define FPGA_SILICON_D7 11u
#define FPGA_SILICON_CODES 16u
#define FPGA_SUBTYPE_MAP \
    { 4, 4, 6, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4 }

/* Trailer and whole-image sizes. */
#define IMAGE_PAYLOAD_OFFSET 72u /* both headers */
#define IMAGE_TRAILER_BYTE 0xFFu
#define IMAGE_CODE_SIZE_EXTRA 33u /* ih_code_size = N + this */
#define IMAGE_OVERHEAD 77u        /* file length = N + this */

/*
 * The CRC-32 at offset 73 + N, over bytes 0 to 72 + N: the reflected
 * CRC-32 of polynomial 0xEDB88320 (bits taken least significant first),
 * with the register starting at 0 and no final inversion, so the register
 * after the last byte is the value stored. This is not the common CRC-32
 * of zlib's crc32(), which starts at 0xFFFFFFFF and inverts at the end:
 * "123456789" gives 0xCBF43926 there and IMAGE_CRC32_CHECK here.
 */
#define IMAGE_CRC32_POLYNOMIAL 0xEDB88320u /* reflected */
#define IMAGE_CRC32_INITIAL 0x00000000u
#define IMAGE_CRC32_XOROUT 0x00000000u /* no final inversion */
#define IMAGE_CRC32_CHECK 0x2DFD2D88u  /* the CRC of the 9 bytes "123456789" */

#endif /* LIBUTILS_IMAGE_H */

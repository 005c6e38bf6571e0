/*
 * The entry point Frama-C's EVA analyses the image check from (see
 * tests/eva.sh): every call of <libutils/image_check.h>, on every image of
 * up to LONGEST_CHUNK bytes in each of three chunks (so every image of up
 * to LONGEST_CHUNK bytes, split anywhere into two or three chunks, empty
 * ones included), every byte unknown, with any payload limit, ended in
 * every way, and on a context whose bytes are all unknown. EVA proves that
 * no call can make a run-time error for any of them.
 *
 * Never compiled into anything: it needs Frama-C's __fc_builtin.h.
 */
#include <__fc_builtin.h>
#include <libutils/image_check.h>

#include <limits.h>
#include <string.h>

#define LONGEST_CHUNK 200

/* A host's CRC routine: it reads every byte it is handed, so the library
 * must hand it only bytes that are there, and it may return any register
 * at all. EVA takes it at its word (-eva-use-spec): every call must meet
 * its contract. */
/*@ requires \valid_read(data + (0 .. length - 1));
    requires \initialized(data + (0 .. length - 1));
    assigns \result \from crc, data[0 .. length - 1];
 */
static uint32_t crc_hook(uint32_t crc, const unsigned char* data, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i) {
        crc ^= data[i];
    }
    return crc;
}

/* No hook (the library's own CRC) or the host's. */
static dz_crc32_fn any_hook(void) {
    return Frama_C_nondet(0, 1) ? crc_hook : NULL;
}

/*
 * Any chunk of 0 to LONGEST_CHUNK unknown bytes in `buffer`: its first
 * `length` bytes or its last, so that a read before the chunk or past its
 * end leaves the buffer, which EVA reports. The caller splits on the
 * length it takes from ANY_LENGTH, so that each length is analysed on its
 * own through the calls that follow (-eva-interprocedural-splits).
 */
#define ANY_LENGTH() ((size_t)Frama_C_interval(0, LONGEST_CHUNK))
static const unsigned char* any_chunk(unsigned char buffer[LONGEST_CHUNK], size_t length) {
    Frama_C_make_unknown((char*)buffer, LONGEST_CHUNK);
    return Frama_C_nondet_ptr(buffer, buffer + (LONGEST_CHUNK - length));
}

/* Feeds any chunk, and reads the span of it that is bitstream. */
static dz_status feed_any(dz_check* check, dz_crc32_fn crc32) {
    unsigned char buffer[LONGEST_CHUNK];
    const size_t length = ANY_LENGTH();
    //@ split length;
    const unsigned char* chunk = any_chunk(buffer, length);
    dz_span span;
    const dz_status status = dz_check_feed_with(check, chunk, length, &span, crc32);
    (void)span;
    //@ merge length;
    return status;
}

/* Every call that reads a context. */
static void read_out(const dz_check* check) {
    dz_fields fields;
    dz_ending ending;
    dz_failure failure;
    unsigned cursor = 0;
    (void)dz_check_resumable(check);
    (void)dz_check_status(check);
    (void)dz_check_fields(check, &fields);
    dz_check_ending(check, &ending);
    while (dz_check_next_failure(check, &cursor, &failure)) {
        (void)dz_check_name(failure.check);
    }
    (void)dz_check_crc(check);
}

/* Ends the input in any of the ways it can end. */
static void end_any(dz_check* check, dz_crc32_fn crc32) {
    switch (Frama_C_interval(0, 3)) {
    case 0:
        (void)dz_check_finish(check);
        break;
    case 1:
        (void)dz_check_stop(check);
        break;
    case 2:
        /* Bytes after the finish: the input went on after all. */
        (void)dz_check_finish(check);
        (void)feed_any(check, crc32);
        (void)dz_check_finish(check);
        break;
    default:
        (void)dz_check_stop(check);
        (void)feed_any(check, crc32);
        (void)dz_check_finish(check);
        break;
    }
}

/* The flash read back: the payload fed again in two chunks of any bytes. */
static void read_back(const dz_check* finished, dz_crc32_fn crc32) {
    dz_check readback;
    (void)dz_check_readback_init(&readback, finished);
    (void)feed_any(&readback, crc32);
    (void)feed_any(&readback, crc32);
    (void)dz_check_readback_finish(&readback, finished);
    read_out(&readback);
}

/* A whole image in memory, checked in one call. */
static void check_any_image(dz_crc32_fn crc32) {
    unsigned char buffer[LONGEST_CHUNK];
    const size_t length = ANY_LENGTH();
    //@ split length;
    const unsigned char* image = any_chunk(buffer, length);
    dz_check check;
    (void)dz_check_image(&check, Frama_C_unsigned_int_interval(0, UINT_MAX), image, length, crc32);
    //@ merge length;
    read_out(&check);
}

/* The CRC of any bytes, from any register. */
static void crc_any(void) {
    unsigned char buffer[LONGEST_CHUNK];
    const size_t length = ANY_LENGTH();
    //@ split length;
    const unsigned char* bytes = any_chunk(buffer, length);
    (void)dz_crc32(Frama_C_unsigned_int_interval(0, UINT_MAX), bytes, length);
    //@ merge length;
}

int main(void) {
    const dz_crc32_fn crc32 = any_hook();
    dz_check check;
    dz_check resumed;
    dz_check junk;
    unsigned char stored[sizeof(dz_check)];

    /* Any image in three chunks, with the context stored as bytes after
     * the first and fed on from the copy, as a device resumes after a
     * reboot. */
    dz_check_init(&check, Frama_C_unsigned_int_interval(0, UINT_MAX));
    (void)feed_any(&check, crc32);
    read_out(&check);
    memcpy(stored, &check, sizeof check);
    memcpy(&resumed, stored, sizeof resumed);
    (void)feed_any(&resumed, crc32);
    read_out(&resumed);
    (void)feed_any(&resumed, crc32);
    read_out(&resumed);
    end_any(&resumed, crc32);
    read_out(&resumed);
    read_back(&resumed, crc32);

    /* A context read back from flash that holds anything at all: it must
     * be refused, and fed on, finished and read with no harm. */
    Frama_C_make_unknown((char*)&junk, sizeof junk);
    read_out(&junk);
    read_back(&junk, crc32);
    (void)feed_any(&junk, crc32);
    read_out(&junk);
    end_any(&junk, crc32);
    read_out(&junk);

    check_any_image(crc32);
    crc_any();
    (void)dz_check_name((dz_check_id)Frama_C_unsigned_int_interval(0, UINT_MAX));
    return 0;
}

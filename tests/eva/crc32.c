/*
 * The entry point Frama-C's EVA analyses dz_crc32's body from (see
 * tests/eva.sh), for each CRC variant: any register, and every run of 0 to
 * LONGEST_CHUNK unknown bytes, at the start of a buffer and at its end, so
 * that a read before the bytes or past them leaves the buffer, which EVA
 * reports. tests/eva/driver.c takes dz_crc32 at its contract (the bytes it
 * is handed are there and initialised), and checks every call against it;
 * this proves that the body reads only those bytes and makes no other
 * run-time error, for every length the library hands it (at most
 * LONGEST_CHUNK: a chunk, the headers or the bytes held back).
 *
 * Never compiled into anything: it needs Frama-C's __fc_builtin.h.
 */
#include <__fc_builtin.h>
#include <libutils/image_check.h>

#include <limits.h>

#define LONGEST_CHUNK 200

int main(void) {
    unsigned char buffer[LONGEST_CHUNK];
    const size_t length = (size_t)Frama_C_interval(0, LONGEST_CHUNK);
    const unsigned char* bytes;
    //@ split length;
    Frama_C_make_unknown((char*)buffer, LONGEST_CHUNK);
    bytes = Frama_C_nondet_ptr(buffer, buffer + (LONGEST_CHUNK - length));
    (void)dz_crc32(Frama_C_unsigned_int_interval(0, UINT_MAX), bytes, length);
    //@ merge length;
    return 0;
}

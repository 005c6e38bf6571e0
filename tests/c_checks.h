/*
 * The checks of the device units' C tests: EXPECT counts each condition as
 * passed or failed and prints the failed ones; checks_result prints the
 * last line of the transcript ("N passed, N failed") and gives the status.
 * For a test's one translation unit.
 */
#ifndef DIVEZEDOROZE_TESTS_C_CHECKS_H
#define DIVEZEDOROZE_TESTS_C_CHECKS_H

#include <stdio.h>

static unsigned passed;
static unsigned failed;

#define EXPECT(condition) expect((condition), #condition, __FILE__, __LINE__)

static void expect(int ok, const char* what, const char* file, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED %s:%d: %s\n", file, line, what);
    }
}

static int checks_result(void) {
    printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

#endif

/*
 * A small update agent, as a device would run one: it takes an update
 * image from standard input in 512-byte chunks (as it would come off a
 * serial line or a socket), refuses it on its headers before erasing
 * anything, streams the bitstream into a staging file as it arrives, and
 * puts the staging file in place of the installed one only when the whole
 * image has passed every check. On any failure the staging file is removed
 * and the installed bitstream is left as it was.
 *
 * Usage: update_agent INSTALLED [LARGEST_BITSTREAM] < image.dat
 *
 * The staging file is INSTALLED.staging. POSIX files stand in for the
 * flash driver; the check itself, <libutils/image_check.h>, needs none.
 */
#define _POSIX_C_SOURCE 200809L

#include <libutils/image_check.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHUNK 512

/* Prints the failed checks by name; returns how many there were. */
static unsigned print_failures(const dz_check* check, const char* verdict) {
    unsigned cursor = 0;
    unsigned count = 0;
    dz_failure failure;
    while (dz_check_next_failure(check, &cursor, &failure)) {
        fprintf(stderr, "update_agent: %s: %s: expected %llu, found %llu\n", verdict, dz_check_name(failure.check),
                (unsigned long long)failure.expected, (unsigned long long)failure.found);
        ++count;
    }
    return count;
}

/* Drops the staging file, and one an interrupted run may have left: the
 * installed bitstream stays as it is. */
static int abandon(FILE* staging, const char* staging_path) {
    if (staging != NULL) {
        fclose(staging);
    }
    remove(staging_path);
    return 1;
}

/* "Erases" the staging area: a new, empty staging file, never reached
 * through a link someone left at its name. */
static FILE* open_staging(const char* staging_path) {
    const int fd = open(staging_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* staging = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (staging == NULL && fd >= 0) {
        close(fd);
    }
    return staging;
}

int main(int argc, char** argv) {
    static unsigned char chunk[CHUNK];
    char staging_path[4096];
    unsigned long largest = DZ_LARGEST_PAYLOAD;
    FILE* staging = NULL;
    dz_check check;
    dz_status status = DZ_MORE;
    size_t got;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: update_agent INSTALLED [LARGEST_BITSTREAM] < image.dat\n");
        return 2;
    }
    if (argc == 3) {
        char* end;
        /* Digits only: strtoul would take a sign or blanks, and wrap a
         * negative number round to a large one. */
        largest = strtoul(argv[2], &end, 10);
        if (*argv[2] < '0' || *argv[2] > '9' || *end != '\0' || largest > DZ_LARGEST_PAYLOAD) {
            fprintf(stderr, "update_agent: not a bitstream size: %s\n", argv[2]);
            return 2;
        }
    }
    if ((size_t)snprintf(staging_path, sizeof staging_path, "%s.staging", argv[1]) >= sizeof staging_path) {
        fprintf(stderr, "update_agent: name too long: %s\n", argv[1]);
        return 2;
    }

    dz_check_init(&check, (uint32_t)largest);
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        dz_span span;
        status = dz_check_feed(&check, chunk, got, &span);
        if (staging == NULL && status == DZ_FAILED && print_failures(&check, "refused before erasing") > 0) {
            return abandon(NULL, staging_path); /* the early verdict: nothing has been erased */
        }
        if (status == DZ_FAILED) {
            break; /* a damaged payload, or bytes after the CRC: read no more */
        }
        if (staging == NULL && status != DZ_MORE) {
            dz_fields f;
            dz_check_fields(&check, &f);
            printf(
                "update_agent: headers sound: component %lu, version %u.%u.%u.%u, %lu bytes of bitstream; "
                "erasing the staging area\n",
                (unsigned long)f.component, f.image.ih_code_version_a, f.image.ih_code_version_b,
                f.image.ih_code_version_c, f.image.ih_code_version_d, (unsigned long)f.payload_size);
            staging = open_staging(staging_path);
            if (staging == NULL) {
                perror(staging_path);
                return abandon(NULL, staging_path);
            }
        }
        if (span.length > 0 && fwrite(chunk + span.offset, 1, span.length, staging) != span.length) {
            perror(staging_path);
            return abandon(staging, staging_path);
        }
    }
    if (ferror(stdin)) {
        perror("standard input");
        return abandon(staging, staging_path);
    }
    /* The final verdict. After a failure, one more read tells an input
     * that ended there from one that goes on. */
    if (status == DZ_FAILED && !feof(stdin) && (got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        dz_check_feed(&check, chunk, got, NULL);
        status = dz_check_stop(&check);
    } else {
        status = dz_check_finish(&check);
    }
    if (status != DZ_COMPLETE) {
        print_failures(&check, staging == NULL ? "refused before erasing" : "image refused");
        return abandon(staging, staging_path);
    }
    /* On the medium before it takes the installed one's name. */
    if (fflush(staging) != 0 || fsync(fileno(staging)) != 0) {
        perror(staging_path);
        return abandon(staging, staging_path);
    }
    if (fclose(staging) != 0) {
        perror(staging_path);
        return abandon(NULL, staging_path);
    }
    if (rename(staging_path, argv[1]) != 0) {
        perror(argv[1]);
        remove(staging_path);
        return 1;
    }
    printf("update_agent: installed %s\n", argv[1]);
    return 0;
}

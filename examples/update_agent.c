/*
 * A small update agent, as a device would run one: it takes an update
 * image from standard input in 512-byte chunks (as it would come off a
 * serial line or a socket), refuses it on its headers before erasing
 * anything, and programs the bitstream into a staging area as it arrives,
 * a flash page at a time. Once the whole image has passed, it reads the
 * staging area back and checks it against what arrived, and only then puts
 * it in place of the installed bitstream. On any failure the staging area
 * is dropped and the installed bitstream is left as it was.
 *
 * Usage: update_agent INSTALLED [LARGEST_BITSTREAM] < image.dat
 *
 * The staging area is the file INSTALLED.staging. POSIX files stand in for
 * the flash driver; the check itself, <libutils/image_check.h>, needs none.
 */
#define _POSIX_C_SOURCE 200809L

#include <libutils/image_check.h>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHUNK 512
/* The flash's program unit: spans are gathered into whole pages. */
#define PAGE 256

/* The staging area, programmed a page at a time. Its flash offset is the
 * running sum of the span lengths: `programmed` whole pages, then `held`
 * bytes of the next one. */
struct staging {
    int fd;
    unsigned char page[PAGE];
    size_t held;
    unsigned long programmed;
};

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

/* Drops the staging area (on flash: erase it, or mark it invalid, so that
 * nothing ever boots from a part-written or refused bitstream), and one an
 * interrupted run may have left: the installed bitstream stays as it is. */
static int abandon(struct staging* staging, const char* staging_path) {
    if (staging != NULL && staging->fd >= 0) {
        close(staging->fd);
        staging->fd = -1;
    }
    unlink(staging_path); /* a file or a link; never a directory */
    return 1;
}

/* "Erases" the staging area: a new, empty file, made under a name that
 * was cleared first, so that it is never reached through a link someone
 * left there. */
static int erase_staging(struct staging* staging, const char* staging_path) {
    unlink(staging_path);
    staging->fd = open(staging_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    staging->held = 0;
    staging->programmed = 0;
    return staging->fd >= 0;
}

/* Programs one page, at its flash offset. */
static int program_page(struct staging* staging, size_t length) {
    const off_t offset = (off_t)staging->programmed * PAGE;
    if (pwrite(staging->fd, staging->page, length, offset) != (ssize_t)length) {
        return 0;
    }
    ++staging->programmed;
    staging->held = 0;
    return 1;
}

/* Gathers a span into pages, programming each page as it fills. */
static int take_span(struct staging* staging, const unsigned char* span, size_t length) {
    while (length > 0) {
        size_t room = PAGE - staging->held;
        size_t n = length < room ? length : room;
        memcpy(staging->page + staging->held, span, n);
        staging->held += n;
        span += n;
        length -= n;
        if (staging->held == PAGE && !program_page(staging, PAGE)) {
            return 0;
        }
    }
    return 1;
}

/* Reads the staging area back and checks it against the check that
 * passed the image: the payload as flash holds it, byte for byte. */
static dz_status read_back(const struct staging* staging, const dz_check* finished) {
    unsigned char page[PAGE];
    dz_check readback;
    off_t offset = 0;
    ssize_t got;
    if (dz_check_readback_init(&readback, finished) != DZ_HEADERS) {
        return DZ_FAILED;
    }
    while ((got = pread(staging->fd, page, sizeof page, offset)) > 0) {
        dz_check_feed(&readback, page, (size_t)got, NULL);
        offset += got;
    }
    if (got < 0) {
        return DZ_FAILED;
    }
    if (dz_check_readback_finish(&readback, finished) != DZ_COMPLETE) {
        print_failures(&readback, "read back wrong");
        return DZ_FAILED;
    }
    return DZ_COMPLETE;
}

/* The directory a path is in, into `dir` (at least as long as the path). */
static void directory_of(const char* path, char* dir) {
    const char* slash = strrchr(path, '/');
    if (slash == NULL) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else {
        memcpy(dir, path, (size_t)(slash - path));
        dir[slash - path] = '\0';
    }
}

int main(int argc, char** argv) {
    static unsigned char chunk[CHUNK];
    static struct staging staging = {-1, {0}, 0, 0};
    char staging_path[4096];
    char directory[4096];
    int directory_fd;
    unsigned long largest = DZ_LARGEST_PAYLOAD;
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
    {
        /* The staging name is one the directory can hold, or the agent
         * would find out only after erasing. */
        const char* last = strrchr(argv[1], '/');
        const size_t written = (size_t)snprintf(staging_path, sizeof staging_path, "%s.staging", argv[1]);
        if (written >= sizeof staging_path || strlen(last != NULL ? last + 1 : argv[1]) + 8 > NAME_MAX) {
            fprintf(stderr, "update_agent: name too long: %s\n", argv[1]);
            return 2;
        }
    }

    /* Read to the end of the input, then finish: a DZ_COMPLETE from a feed
     * means "whole so far", and the input may still go on. */
    dz_check_init(&check, (uint32_t)largest);
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        dz_span span;
        status = dz_check_feed(&check, chunk, got, &span);
        if (staging.fd < 0 && status == DZ_FAILED && print_failures(&check, "refused before erasing") > 0) {
            return abandon(NULL, staging_path); /* the early verdict: nothing has been erased */
        }
        if (status == DZ_FAILED) {
            break; /* a damaged payload, or bytes after the CRC: read no more */
        }
        if (staging.fd < 0 && status != DZ_MORE) {
            dz_fields f;
            dz_check_fields(&check, &f);
            printf(
                "update_agent: headers sound: component %lu, version %u.%u.%u.%u, %lu bytes of bitstream; "
                "erasing the staging area\n",
                (unsigned long)f.component, f.image.ih_code_version_a, f.image.ih_code_version_b,
                f.image.ih_code_version_c, f.image.ih_code_version_d, (unsigned long)f.payload_size);
            if (!erase_staging(&staging, staging_path)) {
                perror(staging_path);
                return abandon(&staging, staging_path);
            }
        }
        if (span.length > 0 && !take_span(&staging, chunk + span.offset, span.length)) {
            perror(staging_path);
            return abandon(&staging, staging_path);
        }
    }
    if (ferror(stdin)) {
        perror("standard input");
        return abandon(&staging, staging_path);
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
        /* A late failure: pages already programmed are dropped with the
         * staging area, never used. */
        print_failures(&check, staging.fd < 0 ? "refused before erasing" : "image refused");
        return abandon(&staging, staging_path);
    }
    /* The last page, partly filled; then all of it on the medium, and read
     * back, before it takes the installed one's name. */
    if ((staging.held > 0 && !program_page(&staging, staging.held)) || fsync(staging.fd) != 0) {
        perror(staging_path);
        return abandon(&staging, staging_path);
    }
    if (read_back(&staging, &check) != DZ_COMPLETE) {
        return abandon(&staging, staging_path);
    }
    if (close(staging.fd) != 0) {
        staging.fd = -1;
        perror(staging_path);
        return abandon(&staging, staging_path);
    }
    staging.fd = -1;
    /* The directory is opened before the rename, so that a rename that
     * cannot be made durable is never made. */
    directory_of(argv[1], directory);
    directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) {
        perror(directory);
        return abandon(&staging, staging_path);
    }
    if (rename(staging_path, argv[1]) != 0) {
        perror(argv[1]);
        close(directory_fd);
        return abandon(&staging, staging_path);
    }
    /* The rename itself, on the medium. */
    if (fsync(directory_fd) != 0) {
        perror(directory);
        close(directory_fd);
        return 1;
    }
    close(directory_fd);
    printf("update_agent: installed %s\n", argv[1]);
    return 0;
}

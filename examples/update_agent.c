/*
 * A small update agent, as a device would run one: it takes an update
 * image from standard input in 512-byte chunks (as it would come off a
 * serial line or a socket), with its minisign signature beside it. Before
 * it reads the image it checks the signature file against the device's
 * public key, and refuses one that is not authentic, made with another key,
 * or that signs a version older than the lowest the device takes. It then
 * refuses the image on its headers before erasing anything, and programs
 * the bitstream into a staging area as it arrives, a flash page at a time.
 * Once the whole image has passed both the image check and the signature,
 * it reads the staging area back and checks it against what arrived, and
 * only then puts it in place of the installed bitstream. On any failure
 * the staging area is dropped and the installed bitstream is left as it
 * was.
 *
 * Usage: update_agent INSTALLED PUBLIC_KEY SIGNATURE [--lowest-version=A.B.C.D]
 *                     [LARGEST_BITSTREAM] < image.dat
 *
 * PUBLIC_KEY is minisign's public key file, SIGNATURE the image's .minisig
 * file (prehashed, as `minisign -S` makes it), whose trusted comment holds
 * a field "version:A.B.C.D" (fields are separated by tabs, or by spaces
 * in a comment with no tab): the image header must give the same version.
 *
 * Freshness: a valid signature proves who made an image, not that it is
 * newer than the one installed. An attacker can replay an old image, once
 * genuinely signed, with a known flaw. --lowest-version refuses any image
 * whose signed version is older; a device keeps that version in storage
 * an update cannot roll back (raised as it installs newer ones), and
 * passes it here.
 *
 * The staging area is the file INSTALLED.staging. POSIX files stand in for
 * the flash driver; the checks themselves, <libutils/image_check.h> and
 * <libutils/signature_check.h>, need none. Ed25519 is libsodium's.
 */
#define _POSIX_C_SOURCE 200809L

#include <libutils/image_check.h>
#include <libutils/signature_check.h>

#include <sodium.h>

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

/* A version's four parts: major, minor, revision, build. */
struct version {
    unsigned long part[4];
};

/* Reads "A.B.C.D" (each part 0 to 65535, in decimal digits) from the
 * start of `text`, up to `end`; returns where it stopped, or NULL. */
static const char* read_version(const char* text, const char* end, struct version* version) {
    unsigned i;
    for (i = 0; i < 4; ++i) {
        const char* start = text;
        unsigned long value = 0;
        while (text < end && *text >= '0' && *text <= '9' && value <= 65535) {
            value = value * 10 + (unsigned long)(*text - '0');
            ++text;
        }
        if (text == start || value > 65535 || (i < 3 && (text == end || *text++ != '.'))) {
            return NULL;
        }
        version->part[i] = value;
    }
    return text;
}

/* The "version:" field of a trusted comment; 1 when there is one and it is
 * a version. Its fields are separated by tabs, as the packaging tool
 * writes them (a file name may hold spaces, never a tab), or by spaces in
 * a comment with no tab at all. */
static int signed_version(const char* comment, size_t length, struct version* version) {
    static const char name[] = "version:";
    const char* end = comment + length;
    const char separator = memchr(comment, '\t', length) != NULL ? '\t' : ' ';
    const char* at;
    for (at = comment; (size_t)(end - at) >= sizeof name - 1; ++at) {
        if ((at == comment || at[-1] == separator) && memcmp(at, name, sizeof name - 1) == 0) {
            const char* after = read_version(at + sizeof name - 1, end, version);
            return after != NULL && (after == end || *after == separator);
        }
    }
    return 0;
}

/* Negative, 0 or positive as `a` is older than, the same as or newer than `b`. */
static int compare_versions(const struct version* a, const struct version* b) {
    unsigned i;
    for (i = 0; i < 4; ++i) {
        if (a->part[i] != b->part[i]) {
            return a->part[i] < b->part[i] ? -1 : 1;
        }
    }
    return 0;
}

static void print_version(char* out, size_t size, const struct version* v) {
    snprintf(out, size, "%lu.%lu.%lu.%lu", v->part[0], v->part[1], v->part[2], v->part[3]);
}

/* Ed25519 for the signature check: libsodium's. */
static int verify_ed25519(const unsigned char signature[64], const unsigned char* message, size_t length,
                          const unsigned char public_key[32]) {
    return crypto_sign_verify_detached(signature, message, (unsigned long long)length, public_key);
}

/* Why the signature check failed, for a person. */
static const char* signature_failure(dz_sig_result result) {
    switch (result) {
    case DZ_SIG_BAD_BASE64:
    case DZ_SIG_BAD_LENGTH:
    case DZ_SIG_BAD_COMMENT:
    case DZ_SIG_MISSING_LINE:
    case DZ_SIG_EXTRA_LINE:
    case DZ_SIG_LONG_LINE:
        return "not a minisign file (garbled, or a line too long)";
    case DZ_SIG_ALGORITHM:
        return "not an Ed25519 minisign file";
    case DZ_SIG_LEGACY:
        return "a legacy signature (minisign -l), which is not taken";
    case DZ_SIG_KEY_ID:
        return "made with another key (the key ids differ)";
    case DZ_SIG_GLOBAL:
        return "not authentic (the global signature fails: the trusted comment or the signature was changed)";
    case DZ_SIG_FILE:
        return "the image is not the one signed";
    default:
        return "the check was misused";
    }
}

/* Reads the public key file whole into the check. */
static int take_key(dz_sig* sig, const char* path) {
    static char text[2048]; /* a key file is at most 1101 bytes */
    FILE* file = fopen(path, "rb");
    size_t length;
    dz_sig_result result;
    if (file == NULL) {
        perror(path);
        return 0;
    }
    length = fread(text, 1, sizeof text, file);
    if (ferror(file)) {
        perror(path);
        fclose(file);
        return 0;
    }
    result = length == sizeof text ? DZ_SIG_LONG_LINE : dz_sig_key_text(sig, text, length);
    fclose(file);
    if (result != DZ_SIG_OK) {
        fprintf(stderr, "update_agent: %s: not a minisign public key\n", path);
        return 0;
    }
    return 1;
}

/* Reads the signature file into the check, in chunks, and checks it: the
 * key id and the global signature. */
static int take_signature(dz_sig* sig, const char* path) {
    unsigned char chunk[CHUNK];
    FILE* file = fopen(path, "rb");
    size_t got;
    dz_sig_result result;
    if (file == NULL) {
        perror(path);
        return 0;
    }
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        dz_sig_signature_text(sig, chunk, got);
    }
    if (ferror(file)) {
        perror(path);
        fclose(file);
        return 0;
    }
    fclose(file);
    result = dz_sig_signature_end(sig, verify_ed25519);
    if (result != DZ_SIG_OK) {
        fprintf(stderr, "update_agent: refused before erasing: signature: %s\n", signature_failure(result));
        return 0;
    }
    return 1;
}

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

/* The command line. */
struct arguments {
    const char* installed;
    const char* public_key;
    const char* signature;
    unsigned long largest;
    int has_lowest;
    struct version lowest;
};

static const char usage[] =
    "usage: update_agent INSTALLED PUBLIC_KEY SIGNATURE [--lowest-version=A.B.C.D] "
    "[LARGEST_BITSTREAM] < image.dat\n";

/* Reads the command line; 0 when it is sound, else the exit status. */
static int read_arguments(int argc, char** argv, struct arguments* args) {
    static const char lowest[] = "--lowest-version=";
    const char* positional[4];
    int count = 0;
    int i;
    args->largest = DZ_LARGEST_PAYLOAD;
    args->has_lowest = 0;
    for (i = 1; i < argc; ++i) {
        if (strncmp(argv[i], lowest, sizeof lowest - 1) == 0) {
            const char* text = argv[i] + sizeof lowest - 1;
            const char* end = text + strlen(text);
            if (read_version(text, end, &args->lowest) != end) {
                fprintf(stderr, "update_agent: not a version: %s\n", text);
                return 2;
            }
            args->has_lowest = 1;
        } else if (strncmp(argv[i], "--", 2) == 0 || count == 4) {
            fputs(usage, stderr);
            return 2;
        } else {
            positional[count++] = argv[i];
        }
    }
    if (count < 3) {
        fputs(usage, stderr);
        return 2;
    }
    args->installed = positional[0];
    args->public_key = positional[1];
    args->signature = positional[2];
    if (count == 4) {
        const char* size = positional[3];
        char* end;
        /* Digits only: strtoul would take a sign or blanks, and wrap a
         * negative number round to a large one. */
        args->largest = strtoul(size, &end, 10);
        if (*size < '0' || *size > '9' || *end != '\0' || args->largest > DZ_LARGEST_PAYLOAD) {
            fprintf(stderr, "update_agent: not a bitstream size: %s\n", size);
            return 2;
        }
    }
    return 0;
}

/* The signature file, checked against the key, and the version it signs,
 * before any image byte is read: 1 when the image may be read. */
static int check_signature(dz_sig* sig, const struct arguments* args, struct version* version) {
    const char* comment;
    size_t length;
    char text[32];
    dz_sig_init(sig);
    if (!take_key(sig, args->public_key) || !take_signature(sig, args->signature)) {
        return 0;
    }
    /* The trusted comment is read now: the first image byte fed to the
     * check takes its place. */
    comment = dz_sig_trusted_comment(sig, &length);
    if (comment == NULL || !signed_version(comment, length, version)) {
        fprintf(stderr, "update_agent: refused before erasing: the trusted comment has no version: %.*s\n", (int)length,
                comment != NULL ? comment : "");
        return 0;
    }
    print_version(text, sizeof text, version);
    if (args->has_lowest && compare_versions(version, &args->lowest) < 0) {
        char lowest[32];
        print_version(lowest, sizeof lowest, &args->lowest);
        fprintf(stderr, "update_agent: refused before erasing: version %s is older than the lowest taken, %s\n", text,
                lowest);
        return 0;
    }
    printf("update_agent: signature authentic: version %s\n", text);
    return 1;
}

int main(int argc, char** argv) {
    static unsigned char chunk[CHUNK];
    static struct staging staging = {-1, {0}, 0, 0};
    struct arguments args;
    char staging_path[4096];
    char directory[4096];
    int directory_fd;
    dz_check check;
    dz_sig sig;
    struct version version;
    dz_status status = DZ_MORE;
    size_t got;
    int bad_arguments = read_arguments(argc, argv, &args);

    if (bad_arguments != 0) {
        return bad_arguments;
    }
    {
        /* The staging name is one the directory can hold, or the agent
         * would find out only after erasing. */
        const char* last = strrchr(args.installed, '/');
        const size_t written = (size_t)snprintf(staging_path, sizeof staging_path, "%s.staging", args.installed);
        if (written >= sizeof staging_path || strlen(last != NULL ? last + 1 : args.installed) + 8 > NAME_MAX) {
            fprintf(stderr, "update_agent: name too long: %s\n", args.installed);
            return 2;
        }
    }
    if (sodium_init() < 0) {
        fprintf(stderr, "update_agent: libsodium did not start\n");
        return 1;
    }
    /* The signature first: nothing is read of the image, let alone erased,
     * for a signature that is not authentic or signs an old version. */
    if (!check_signature(&sig, &args, &version)) {
        return abandon(NULL, staging_path);
    }

    /* Read to the end of the input, then finish: a DZ_COMPLETE from a feed
     * means "whole so far", and the input may still go on. Every chunk goes
     * to both checks. */
    dz_check_init(&check, (uint32_t)args.largest);
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        dz_span span;
        status = dz_check_feed(&check, chunk, got, &span);
        dz_sig_feed(&sig, chunk, got);
        if (staging.fd < 0 && status == DZ_FAILED && print_failures(&check, "refused before erasing") > 0) {
            return abandon(NULL, staging_path); /* the early verdict: nothing has been erased */
        }
        if (status == DZ_FAILED) {
            break; /* a damaged payload, or bytes after the CRC: read no more */
        }
        if (staging.fd < 0 && status != DZ_MORE) {
            dz_fields f;
            struct version image;
            dz_check_fields(&check, &f);
            image.part[0] = f.image.ih_code_version_a;
            image.part[1] = f.image.ih_code_version_b;
            image.part[2] = f.image.ih_code_version_c;
            image.part[3] = f.image.ih_code_version_d;
            /* The version signed in the trusted comment is the image's own,
             * or the check of it above meant nothing. */
            if (compare_versions(&image, &version) != 0) {
                char text[32];
                char signed_text[32];
                print_version(text, sizeof text, &image);
                print_version(signed_text, sizeof signed_text, &version);
                fprintf(stderr,
                        "update_agent: refused before erasing: the image's version %s differs from the signed "
                        "version %s\n",
                        text, signed_text);
                return abandon(NULL, staging_path);
            }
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
    /* A sound image that is not the one signed: what no CRC can catch (a
     * payload changed and its CRC made right again). */
    if (dz_sig_finish(&sig, verify_ed25519) != DZ_SIG_OK) {
        fprintf(stderr, "update_agent: image refused: signature: %s\n", signature_failure(dz_sig_status(&sig)));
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
    directory_of(args.installed, directory);
    directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) {
        perror(directory);
        return abandon(&staging, staging_path);
    }
    if (rename(staging_path, args.installed) != 0) {
        perror(args.installed);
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
    printf("update_agent: installed %s\n", args.installed);
    return 0;
}

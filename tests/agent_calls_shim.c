/*
 * Preloaded into the example update agent by its test: logs the calls that
 * make an update durable (fsync and rename, with the paths they act on) to
 * the file AGENT_CALLS names, and, with AGENT_FLIP_READBACK set, flips one
 * bit of what the first read-back of the staging area returns, as a flash
 * that holds a wrong bit would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void log_call(const char* call, const char* first, const char* second) {
    const char* log = getenv("AGENT_CALLS");
    char line[8300];
    int fd;
    int n;
    if (log == NULL) {
        return;
    }
    n = snprintf(line, sizeof line, "%s %s%s%s\n", call, first, second != NULL ? " " : "",
                 second != NULL ? second : "");
    fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && n > 0) {
        if (write(fd, line, (size_t)n) != n) {
            abort();
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

static void path_of(int fd, char* path, size_t size) {
    char link[64];
    ssize_t n;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = readlink(link, path, size - 1);
    path[n < 0 ? 0 : n] = '\0';
}

int fsync(int fd) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    char path[4096];
    path_of(fd, path, sizeof path);
    log_call("fsync", path, NULL);
    return real(fd);
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    log_call("rename", from, to);
    return real(from, to);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    const ssize_t n = real(fd, buffer, size, offset);
    if (n > 0 && offset == 0 && getenv("AGENT_FLIP_READBACK") != NULL) {
        ((unsigned char*)buffer)[0] ^= 0x10;
    }
    return n;
}

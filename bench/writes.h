/* What the small C programs of bench/ share: a failure reported as
 * "PROGRAM: what 'path': error", exit 1; a write of all of a buffer,
 * retried after EINTR, and of a block over and over; a number from the command line, exit 2 when it is
 * not one.  Define PROGRAM, the program's name, before including it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void fail(const char *what, const char *path)
{
    fprintf(stderr, PROGRAM ": %s '%s': %s\n", what, path, strerror(errno));
    exit(1);
}

static void write_all(int fd, const char *bytes, size_t length, const char *path)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            fail("error writing", path);
        }
        bytes += written;
        length -= (size_t)written;
    }
}

/* Writes `bytes` bytes of `block` repeated, a write of at most block_bytes
 * at a time. */
static void write_repeated(int fd, const char *block, size_t block_bytes,
                           unsigned long long bytes, const char *path)
{
    while (bytes > 0) {
        size_t length = bytes < block_bytes ? (size_t)bytes : block_bytes;
        write_all(fd, block, length, path);
        bytes -= length;
    }
}

static unsigned long long number(const char *text)
{
    char *end;
    unsigned long long value;
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        fprintf(stderr, PROGRAM ": not a number: '%s'\n", text);
        exit(2);
    }
    return value;
}

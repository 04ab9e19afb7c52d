/* The machine's limit for any program that writes its output into one file:
 * write BYTES into one new file OUTPUT in blocks of BLOCK_BYTES, from one
 * thread, reading nothing.  Writes into one file do not overlap (the file's
 * lock serializes them, tmpfs's as any other), so no number of threads
 * writing one file takes less time than this.  The benchmark gives it the
 * bytes of connfilter's rows and the block that connfilter -j writes: one
 * part's rows at once (src/jobs.cpp: a part that waits for its turn holds
 * its rows and writes them in one writev(2) when its turn comes).
 *
 * usage: write_limit OUTPUT BYTES BLOCK_BYTES */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void fail(const char *what, const char *path)
{
    fprintf(stderr, "write_limit: %s '%s': %s\n", what, path, strerror(errno));
    exit(1);
}

static unsigned long long number(const char *text)
{
    char *end;
    unsigned long long value;
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        fprintf(stderr, "write_limit: not a number: '%s'\n", text);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv)
{
    unsigned long long bytes;
    unsigned long long written = 0;
    size_t block_bytes;
    char *block;
    int out;

    if (argc != 4) {
        fprintf(stderr, "usage: write_limit OUTPUT BYTES BLOCK_BYTES\n");
        return 2;
    }
    bytes = number(argv[2]);
    block_bytes = (size_t)number(argv[3]);
    if (block_bytes == 0) {
        fprintf(stderr, "write_limit: BLOCK_BYTES must be at least 1\n");
        return 2;
    }
    block = malloc(block_bytes);
    if (block == NULL) {
        fprintf(stderr, "write_limit: no memory for a block of %zu bytes\n", block_bytes);
        return 1;
    }
    /* Real pages, as connfilter's buffers are: never the shared zero page. */
    memset(block, 'x', block_bytes);
    out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        fail("cannot open", argv[1]);
    while (written < bytes) {
        unsigned long long left = bytes - written;
        size_t length = left < block_bytes ? (size_t)left : block_bytes;
        size_t done = 0;
        while (done < length) {
            ssize_t count = write(out, block + done, length - done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                if (count == 0)
                    errno = EIO;
                fail("error writing", argv[1]);
            }
            done += (size_t)count;
        }
        written += length;
    }
    if (close(out) != 0)
        fail("error writing", argv[1]);
    free(block);
    return 0;
}

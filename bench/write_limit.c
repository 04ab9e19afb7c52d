/* The machine's limit for any program that writes its output into one file:
 * write BYTES into one new file OUTPUT in blocks of BLOCK_BYTES, from one
 * thread, reading nothing.  Writes into one file do not overlap (the file's
 * lock serializes them, tmpfs's as any other), so no number of threads
 * writing one file takes less time than this.  The benchmark gives it the
 * bytes of connfilter's rows and the block that connfilter -j writes: one
 * part's rows at once (src/jobs/jobs.cpp: a part that waits for its turn holds
 * its rows and writes them in one writev(2) when its turn comes).
 *
 * usage: write_limit OUTPUT BYTES BLOCK_BYTES */
#include <fcntl.h>

#define PROGRAM "write_limit"
#include "writes.h"

int main(int argc, char **argv)
{
    unsigned long long bytes;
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
    write_repeated(out, block, block_bytes, bytes, argv[1]);
    if (close(out) != 0)
        fail("error writing", argv[1]);
    free(block);
    return 0;
}

/* Writes a reproducible input of long lines for the -j benchmark:
 *
 *   long_lines one MEBIBYTES > FILE    one line of MEBIBYTES, a record piece
 *                                      (ten pieces of 499 bytes) every 4,990
 *                                      bytes, and its newline
 *   long_lines long MEBIBYTES > FILE   lines of 1 to 6 MiB of one byte
 *                                      repeated, each followed by ten short
 *                                      records, up to MEBIBYTES
 *
 * usage: long_lines one|long MEBIBYTES > FILE */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 1;

static uint64_t next_random(void)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
}

static char block[6 << 20];

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "one") != 0 && strcmp(argv[1], "long") != 0)) {
        fprintf(stderr, "usage: long_lines one|long MEBIBYTES > FILE\n");
        return 2;
    }
    const uint64_t bytes = strtoull(argv[2], NULL, 10) << 20;
    if (strcmp(argv[1], "one") == 0) {
        static const char piece[] = "CONN tcp est 10.0.0.1 80 x y z";
        enum { record_every = 4990 };
        memset(block, 'x', record_every);
        memcpy(block, piece, sizeof piece - 1);
        for (uint64_t written = 0; written + record_every <= bytes; written += record_every)
            fwrite(block, 1, record_every, stdout);
        putchar('\n');
    } else {
        static const char records[] = "CONN a b c\n";
        memset(block, 'y', sizeof block);
        for (uint64_t written = 0; written < bytes;) {
            const size_t length = (1 << 20) + (size_t)(next_random() >> 11) % (5 << 20);
            fwrite(block, 1, length, stdout);
            putchar('\n');
            for (int k = 0; k < 10; k++)
                fputs(records, stdout);
            written += length + 1 + 10 * (sizeof records - 1);
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

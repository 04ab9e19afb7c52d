/* The least one process can do for connfilter's job: read all of the input
 * in 128 KiB blocks and write as many bytes as connfilter's rows, in 256 KiB
 * blocks, the buffers and the order of reads and writes being connfilter's:
 * a write each time 256 KiB of output have accumulated (connfilter writes
 * when a row would begin past that, so its writes are larger by less than a
 * row), the output growing in proportion to the input read, and the rest at
 * the end.  No byte is looked
 * at.  The benchmark reports connfilter's time over this one's.
 *
 * usage: floor INPUT OUTPUT BYTES [INPUT_BYTES]
 *
 * INPUT_BYTES, the input's size, is needed when INPUT is not a regular
 * file: "-", standard input, read from a pipe. */
#include <fcntl.h>
#include <sys/stat.h>

#define PROGRAM "floor"
#include "writes.h"

#define READ_BYTES (128 * 1024)
#define WRITE_BYTES (256 * 1024)

static char input[READ_BYTES];
static char rows[WRITE_BYTES];

int main(int argc, char **argv)
{
    struct stat status;
    unsigned long long input_bytes;
    unsigned long long output_bytes;
    unsigned long long read_so_far = 0;
    unsigned long long written_so_far = 0;
    int in;
    int out;

    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: floor INPUT OUTPUT BYTES [INPUT_BYTES]\n");
        return 2;
    }
    output_bytes = number(argv[3]);
    in = strcmp(argv[1], "-") == 0 ? STDIN_FILENO : open(argv[1], O_RDONLY);
    if (in < 0)
        fail("cannot open", argv[1]);
    if (argc == 5) {
        input_bytes = number(argv[4]);
    } else {
        if (fstat(in, &status) != 0)
            fail("cannot stat", argv[1]);
        if (!S_ISREG(status.st_mode)) {
            fprintf(stderr, "floor: '%s' is not a regular file: give INPUT_BYTES\n", argv[1]);
            return 2;
        }
        input_bytes = (unsigned long long)status.st_size;
    }
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        fail("cannot open", argv[2]);
    /* Real pages, as connfilter's buffer is: never the shared zero page. */
    memset(rows, 'x', sizeof rows);

    for (;;) {
        unsigned long long owed;
        ssize_t count = read(in, input, sizeof input);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("error reading", argv[1]);
        if (count == 0)
            break;
        read_so_far += (unsigned long long)count;
        owed = read_so_far >= input_bytes
                   ? output_bytes
                   : (unsigned long long)((double)read_so_far / (double)input_bytes *
                                          (double)output_bytes);
        while (owed >= written_so_far + WRITE_BYTES) {
            write_all(out, rows, WRITE_BYTES, argv[2]);
            written_so_far += WRITE_BYTES;
        }
    }
    write_repeated(out, rows, WRITE_BYTES, output_bytes - written_so_far, argv[2]);
    if (close(out) != 0)
        fail("error writing", argv[2]);
    close(in);
    return 0;
}

/* The straightforward way to do connfilter's job with the C library alone:
 * a bounded line read of 500 bytes, a four-byte compare, one scan with eight
 * string conversions into buffers that hold a whole piece, formatted writes.
 * The benchmark times it as the baseline. */
#include <stdio.h>
#include <string.h>

#define LINE_BYTES 500

int main(int argc, char **argv)
{
    static char line[LINE_BYTES];
    static char field[8][LINE_BYTES];
    FILE *in;
    FILE *out;
    int k;

    if (argc < 3)
        return 2;
    in = fopen(argv[1], "r");
    if (in == NULL)
        return 1;
    out = fopen(argv[2], "w");
    if (out == NULL)
        return 1;
    while (fgets(line, LINE_BYTES, in) != NULL) {
        if (strncmp(line, "CONN", 4) != 0)
            continue;
        for (k = 0; k < 8; k++)
            field[k][0] = '\0';
        sscanf(line, "%499s%499s%499s%499s%499s%499s%499s%499s", field[0], field[1], field[2],
               field[3], field[4], field[5], field[6], field[7]);
        fprintf(out, "%s   \t", field[1]);
        fprintf(out, "%s   \t", field[2]);
        if (field[3][0] != '\0')
            fprintf(out, "%s   \t", field[3]);
        if (field[4][0] != '\0')
            fprintf(out, "%s   \t", field[4]);
        for (k = 5; k < 8; k++)
            if (field[k][0] != '\0')
                fprintf(out, "%s", field[k]);
        fprintf(out, "\n");
    }
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}

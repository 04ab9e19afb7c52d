/* Writes a seeded, reproducible input for the benchmark: connection records
 * among host, route and comment lines and lines that only look like records
 * ("CON", " CONN", "conn").  Lines are 20 to 250 bytes, tokens 1 to 14
 * characters, separated by mixed blanks and tabs; some lines end in CRLF.
 * With "rows", every line is a record of exactly seven fields of 1 to 14
 * characters, each after one blank or tab: an input whose rows are most of
 * its bytes.
 *
 * usage: make_input PERCENT_RECORDS MEBIBYTES SEED [rows] > FILE */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state;

static uint64_t next_random(void)
{
    /* xorshift64*: fast, and the same stream for the same seed everywhere */
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
}

static unsigned below(unsigned bound) { return (unsigned)(next_random() >> 33) % bound; }

static const char token_bytes[] = "abcdefghijklmnopqrstuvwxyz0123456789.:-_/=ABCDEFXYZ";

static size_t put_token(char *out, unsigned length)
{
    for (unsigned i = 0; i < length; i++)
        out[i] = token_bytes[below(sizeof token_bytes - 1)];
    return length;
}

static size_t put_separator(char *out)
{
    static const char *const separators[] = {" ", " ", " ", "\t", "  ", " \t", "\t\t", "   "};
    const char *separator = separators[below(8)];
    size_t length = strlen(separator);
    memcpy(out, separator, length);
    return length;
}

/* A record of seven fields, each after one blank or tab. */
static size_t make_row_line(char *out)
{
    size_t length = 4;
    memcpy(out, "CONN", 4);
    for (unsigned field = 0; field < 7; field++) {
        out[length++] = below(4) == 0 ? '\t' : ' ';
        length += put_token(out + length, 1 + below(14));
    }
    out[length++] = '\n';
    return length;
}

/* One line that begins with `head`, filled with tokens to its length. */
static size_t make_line(char *out, const char *head)
{
    unsigned target = 20 + below(231); /* 20 to 250 bytes with the line end */
    int crlf = below(20) == 0;
    size_t length = strlen(head);
    memcpy(out, head, length);
    while (length + 1 + (unsigned)crlf < target) {
        size_t room = target - 1 - (unsigned)crlf - length;
        unsigned token = 1 + below(14);
        length += put_separator(out + length);
        if (token > room)
            token = (unsigned)room;
        if (token == 0)
            token = 1;
        length += put_token(out + length, token);
    }
    if (crlf)
        out[length++] = '\r';
    out[length++] = '\n';
    return length;
}

int main(int argc, char **argv)
{
    static const char *const other_heads[] = {"HOST", "ROUTE", "#", "CON", " CONN", "conn",
                                              "\tCONN", "ARP", "CONX", "STAT"};
    static char block[1 << 20];
    size_t used = 0;
    unsigned long long written = 0;
    unsigned percent;
    unsigned long long total;

    int rows = argc == 5 && strcmp(argv[4], "rows") == 0;
    if (argc != 4 && !rows) {
        fprintf(stderr, "usage: make_input PERCENT_RECORDS MEBIBYTES SEED [rows]\n");
        return 2;
    }
    percent = (unsigned)strtoul(argv[1], NULL, 10);
    total = strtoull(argv[2], NULL, 10) << 20;
    state = strtoull(argv[3], NULL, 10) * 0x9E3779B97F4A7C15ULL + 1;
    while (written + used < total) {
        if (rows) {
            used += make_row_line(block + used);
        } else {
            const char *head = below(100) < percent ? "CONN" : other_heads[below(10)];
            used += make_line(block + used, head);
        }
        if (used > sizeof block - 512) {
            if (fwrite(block, 1, used, stdout) != used)
                return 1;
            written += used;
            used = 0;
        }
    }
    if (fwrite(block, 1, used, stdout) != used || fflush(stdout) != 0)
        return 1;
    return 0;
}

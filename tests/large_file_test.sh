#!/usr/bin/env bash
# A file past 4 GiB, most of it a hole, with records across the 2 GiB and
# 4 GiB marks and across the edges of the parts past them: its rows,
# exactly, on one job and on four, read from the file's start by name and
# from an offset past 4 GiB on standard input.  Where off_t is 32 bits by
# default (i386, armel, armhf) every open, stat, lseek and pread here needs
# the 64-bit offsets.
#
#   tests/large_file_test.sh PATH-TO-CONNFILTER PART-BYTES [--skip-unless-it-runs]
#
# PART-BYTES is the build's CONNFILTER_PART_BYTES, where -j cuts the file.
# With --skip-unless-it-runs, a program that cannot run here (a target's
# that this machine's kernel does not run) skips the test (exit 77).
set -u
connfilter=$1
part_bytes=$2
if [ "${3:-}" = --skip-unless-it-runs ] && ! "$connfilter" --version >/dev/null 2>&1; then
    echo "skip - $connfilter does not run here"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

big=$work/big.log
gib=$((1 << 30))
# The first two edges of parts past 4 GiB, for a file read from its start.
edge1=$(((4 * gib / part_bytes + 1) * part_bytes))
edge2=$((edge1 + part_bytes))

# The hole reads as NUL bytes: long lines of pieces that begin with NUL,
# none a record; the newline before each record ends the one before it.
if ! truncate -s $((edge2 + part_bytes)) "$big"; then
    echo "skip - no file past 4 GiB can be made in ${TMPDIR:-/tmp}"
    exit 77
fi
# put OFFSET TEXT: writes TEXT at OFFSET, into the hole.
put() {
    printf '%s' "$2" | dd of="$big" bs=64K iflag=fullblock seek="$1" oflag=seek_bytes \
        conv=notrunc status=none
}
long_line=$(printf 'x%.0s' {1..499})
put 0 $'CONN tcp est 443 10.1.4.7 52114 93.184.216.34 443\nHOST gw up\n'
put $((2 * gib - 6)) $'\nCONN across 2GiB\n'
put $((4 * gib - 6)) $'\nCONN across 4GiB a b c d e f\n'
# A line of 499 bytes and more: its second piece begins with CONN.
put $((4 * gib + 100)) $'\n'"${long_line}CONN cut past 4GiB"$'\n'
# A record that starts 2 bytes before a part's edge, one that starts on it.
put $((edge1 - 3)) $'\nCONN on edge1\n'
put $((edge2 - 1)) $'\nCONN at edge2 udp\n'
printf '\nCONN last no newline' >>"$big"

# The rows of the records from edge1 - 2 on, and of those before.
printf 'on   \tedge1   \t\nat   \tedge2   \tudp   \t\nlast   \tno   \tnewline   \t\n' \
    >"$work/from_edge1.rows"
{
    printf 'tcp   \test   \t443   \t10.1.4.7   \t5211493.184.216.34443\n'
    printf 'across   \t2GiB   \t\nacross   \t4GiB   \ta   \tb   \tcde\n'
    printf 'cut   \tpast   \t4GiB   \t\n'
    cat "$work/from_edge1.rows"
} >"$work/whole.rows"

# same_rows EXPECTED JOBS [OFFSET]: the rows of the file by name, or with
# OFFSET on standard input from that offset; exit 0 and nothing on
# standard error.
same_rows() {
    local expected=$1 jobs=$2 offset=${3:-} status=0
    rm -f "$work/rows" "$work/err"
    if [ -z "$offset" ]; then
        "$connfilter" -j "$jobs" "$big" "$work/rows" 2>"$work/err" || status=$?
    else
        {
            dd skip="$offset" iflag=skip_bytes count=0 status=none &&
                "$connfilter" -j "$jobs" - "$work/rows"
        } <"$big" 2>"$work/err" || status=$?
    fi
    cat "$work/err" >&2
    [ "$status" -eq 0 ] && [ ! -s "$work/err" ] && cmp "$expected" "$work/rows"
}
for jobs in 1 4; do
    check "a file of 4 GiB and more, by name, -j $jobs: every record's row" \
        same_rows "$work/whole.rows" "$jobs"
    check "standard input from an offset past 4 GiB, -j $jobs: the rows from there" \
        same_rows "$work/from_edge1.rows" "$jobs" $((edge1 - 2))
done

finish "large file"

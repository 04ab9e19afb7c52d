#!/usr/bin/env bash
# Every row depends on its own line alone, so an input cut at line
# boundaries, each chunk run on its own, gives the whole run's rows.
#
#   tests/scale_out_test.sh PATH-TO-CONNFILTER
set -u
connfilter=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

# Records among other lines, long lines cut into pieces, CRLF, NUL bytes.
awk 'BEGIN {
    srand(7)
    for (k = 0; k < 60000; k++) {
        r = int(rand() * 10)
        if (r < 4) printf "CONN tcp est %d 10.0.%d.%d %d x y z\n", k, k % 256, k % 7, k * 3
        else if (r == 4) { printf "CONN long"; for (i = 0; i < 60; i++) printf " tok%d", i; printf "\n" }
        else if (r == 5) { for (i = 0; i < 520; i++) printf "x"; printf "CONN cut piece\n" }
        else if (r == 6) printf "CONN\tcrlf\tline\r\n"
        else if (r == 7) printf "CONN a%cb c\n", 0
        else printf "HOST h%d up\n", k
    }
}' >"$work/big.log"
"$connfilter" "$work/big.log" "$work/whole.rows"
check "the input gives rows" test -s "$work/whole.rows"

chunked() {
    local parts=$1
    rm -f "$work"/chunk.* "$work/joined.rows"
    (cd "$work" && split -n "l/$parts" big.log chunk.) || return 1
    for chunk in "$work"/chunk.*; do
        "$connfilter" "$chunk" - >>"$work/joined.rows" || return 1
    done
    cmp -s "$work/whole.rows" "$work/joined.rows"
}
for parts in 2 3 7 16; do
    check "split -n l/$parts, run chunk by chunk, concatenated: the whole run's bytes" chunked "$parts"
done

pipe_part() {
    parallel --pipe-part -a "$work/big.log" --block -1 -k "$connfilter" - - >"$work/parallel.rows" &&
        cmp -s "$work/whole.rows" "$work/parallel.rows"
}
if command -v parallel >/dev/null; then
    check "parallel --pipe-part --block -1 -k: the whole run's bytes" pipe_part
else
    echo "skip - GNU parallel is not installed"
fi

finish "scale out"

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
source "$(dirname "$0")/edge_input.sh"

# Records among other lines, long lines cut into pieces, CRLF, NUL bytes.
edge_input "$work/big.log"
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

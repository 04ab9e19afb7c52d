#!/usr/bin/env bash
# Runs the differential fuzzer for a bounded time from the seed corpus; fails
# on any mismatch or crash.  Its last line gives the executions and the verdict.
set -uo pipefail
fuzzer=$1 source_dir=$2 work_corpus=$3 seconds=$4
mkdir -p "$work_corpus"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$fuzzer" -max_total_time="$seconds" -dict="$source_dir/conn.dict" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work_corpus/../" \
    "$work_corpus" "$source_dir/corpus" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -z "$runs" ]; then
    tail -n 40 "$log"
    echo "fuzz: FAILED (status $status): a mismatch or a crash; the input is saved beside $work_corpus"
    exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log"
echo "fuzz: $runs executions in $seconds s, no mismatch and no crash found"

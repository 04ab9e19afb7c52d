#!/usr/bin/env bash
# Faults driven end to end: a read error in the middle of the input, calls
# interrupted or not ready and tried again, writes cut short, a reader that
# goes away, standard error closed, no descriptor free for a closed one,
# endless inputs under a memory limit.
# One row a case.
#
#   tests/faults.sh PATH-TO-CONNFILTER
set -u
connfilter=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

# Ten read blocks of records.
for ((k = 0; k < 40000; k++)); do echo "CONN tcp est $k 10.0.0.$((k % 250)) x"; done >"$work/in"
"$connfilter" "$work/in" "$work/all.rows"

# After the command, which reads INPUT into some.rows and fails a read:
# exit 1, the one message, and a non-empty strict prefix of ALL-ROWS.
read_failed_midway() {
    local input=$1 all_rows=$2
    shift 2
    "$@" 2>"$work/err"
    local status=$?
    local size
    size=$(stat -c %s "$work/some.rows")
    [ "$status" -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: error reading '$input': Input/output error" ] &&
        [ "$size" -gt 0 ] && [ "$size" -lt "$(stat -c %s "$all_rows")" ] &&
        cmp -s -n "$size" "$work/some.rows" "$all_rows"
}

read_error_midway() {
    # The fourth block fails: -P counts the input's reads alone, not the
    # dynamic loader's, of as many libraries as the build links.
    read_failed_midway "$work/in" "$work/all.rows" \
        strace -f -qq -o /dev/null -P "$work/in" -e trace=read -e inject=read:error=EIO:when=4 \
        "$connfilter" "$work/in" "$work/some.rows"
}

# The third write of the rows fails: the row that found the buffer full
# stops the walk, before the input's end is read.  Exit 1, the one message,
# and the rows of the first two writes kept, each more than 256 KiB: a
# strict prefix of every row.
write_error_midway() {
    : >"$work/some.rows" # -P follows a path that exists when strace starts
    strace -f -qq -o "$work/calls" -P "$work/in" -P "$work/some.rows" -e trace=read,writev \
        -e inject=writev:error=ENOSPC:when=3 "$connfilter" "$work/in" "$work/some.rows" \
        2>"$work/err"
    local status=$?
    local size
    size=$(stat -c %s "$work/some.rows")
    [ "$status" -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: error writing '$work/some.rows': No space left on device" ] &&
        [ "$size" -gt $((2 * 256 * 1024)) ] && [ "$size" -lt "$(stat -c %s "$work/all.rows")" ] &&
        cmp -s -n "$size" "$work/some.rows" "$work/all.rows" &&
        grep -q ' read(' "$work/calls" && ! grep -Eq ' read\(.*\) += 0$' "$work/calls"
}

# The calls the program tries again (it writes with writev alone), failed by
# strace (-e inject=EXPRESSION for each argument), on a FIFO as input and as
# output, so that poll(2) waits on real pipes.  when=1+2 fails every other
# call: each call's first try fails and its retry succeeds.  -P keeps the
# injections to the calls on the two FIFOs, away from the dynamic loader's.
# The program handles no signal, so only an injection makes a call fail with
# EINTR.
retried() {
    local fifo_in=$work/fifo_in fifo_out=$work/fifo_out injection
    local injections=()
    for injection; do injections+=(-e "inject=$injection"); done
    rm -f "$fifo_in" "$fifo_out"
    mkfifo "$fifo_in" "$fifo_out"
    cat "$work/in" >"$fifo_in" &
    cat "$fifo_out" >"$work/retried.rows" &
    strace -f -qq -o "$work/calls" -P "$fifo_in" -P "$fifo_out" "${injections[@]}" \
        "$connfilter" "$fifo_in" "$fifo_out" 2>"$work/err"
    local status=$?
    # Opened both ways a FIFO never waits: this ends the cats' opens that the
    # program left waiting.
    : <>"$fifo_in" <>"$fifo_out"
    wait
    [ "$status" -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/retried.rows" "$work/all.rows"
}

# The close of OUTPUT fails (EIO, as a file system that writes back on close
# reports a lost write): exit 1 and the one message, though every row was
# handed over.  -P keeps the injection to the output's descriptor.
close_failed() {
    : >"$work/closed.rows" # -P follows a path that exists when strace starts
    strace -f -qq -o /dev/null -P "$work/closed.rows" -e trace=close -e inject=close:error=EIO \
        "$connfilter" "$work/in" "$work/closed.rows" 2>"$work/err"
    local status=$?
    [ "$status" -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: error writing '$work/closed.rows': Input/output error" ] &&
        cmp -s "$work/closed.rows" "$work/all.rows"
}

# Under strace even a signal the program ignores interrupts a call, and a
# write to a full pipe with a signal pending returns what fitted: 64 KiB of
# the 256 KiB and more that each write asks.  The log of the calls must show
# such a short write.
short_writes() {
    retried writev:signal=SIGURG &&
        grep -Eq 'iov_len=[0-9]{6,}}], 1\) = [0-9]{1,5}$' "$work/calls"
}

if command -v strace >/dev/null; then
    check "read error midway: exit 1, one message, the rows before it kept" read_error_midway
    check "write error midway: exit 1, one message, the rows written before it kept" \
        write_error_midway
    check "read interrupted (EINTR), then retried: every row, exit 0" \
        retried read:error=EINTR:when=1+2
    check "read not ready (EAGAIN), polled, retried: every row, exit 0" \
        retried read:error=EAGAIN:when=1+2
    check "writev interrupted (EINTR), then retried: every row, exit 0" \
        retried writev:error=EINTR:when=1+2
    check "writev not ready (EAGAIN), polled, retried: every row, exit 0" \
        retried writev:error=EAGAIN:when=1+2
    check "poll interrupted (EINTR) for a read and a write, then again: every row, exit 0" \
        retried read:error=EAGAIN:when=1+2 writev:error=EAGAIN:when=1+2 poll:error=EINTR:when=1+2
    check "poll failing with EAGAIN for a read and a write, then again: every row, exit 0" \
        retried read:error=EAGAIN:when=1+2 writev:error=EAGAIN:when=1+2 poll:error=EAGAIN:when=1+2
    check "close of the output interrupted (EINTR): every row, exit 0" \
        retried close:error=EINTR
    check "close of the output failing (EIO): exit 1, one message" close_failed
    check "writes to a full pipe cut short by a signal: the rest written, every row, exit 0" \
        short_writes
else
    echo "skip - strace is not installed"
fi

# Several parts on several jobs (-j 4): the input twenty times over, a dozen
# parts.
for ((k = 0; k < 20; k++)); do cat "$work/in"; done >"$work/big"
"$connfilter" "$work/big" "$work/big.rows"

# The pread(2) calls on the input of every job count together (-P keeps the
# dynamic loader's out); the twentieth falls in one of the first parts, not
# the last.  The rows before that part's error are kept, none after them,
# and the error is told once.
jobs_read_error() {
    read_failed_midway "$work/big" "$work/big.rows" \
        strace -f -qq -o /dev/null -P "$work/big" -e trace=pread64 \
        -e inject=pread64:error=EIO:when=20 "$connfilter" -j 4 "$work/big" "$work/some.rows"
}
jobs_interrupted() {
    strace -f -qq -o /dev/null -P "$work/big" -P "$work/jobs.rows" -e trace=pread64,writev \
        -e inject=pread64:error=EINTR:when=1+2 -e inject=writev:error=EINTR:when=1+2 \
        "$connfilter" -j 4 "$work/big" "$work/jobs.rows" 2>"$work/err"
    [ $? -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/jobs.rows" "$work/big.rows"
}
if command -v strace >/dev/null; then
    check "-j 4, read error in a later part: exit 1, one message, the rows before it kept" \
        jobs_read_error
    check "-j 4, pread and writev interrupted (EINTR), then retried: every row, exit 0" \
        jobs_interrupted
fi

# A read error in a part under -j 4, at the WHEN-th pread(2) of each thread
# on the input (strace counts each thread's calls): the rows of the lines
# that end before a failed read's offset, as one run gives them when its
# read there fails; or, where the failed read was a part's search for its
# first line, those of the line it fell in too, which ends the part before.
# Exit 1 and the one message either way.
jobs_read_error_at() {
    local when=$1
    strace -f -qq -o "$work/calls" -P "$work/big" -e trace=pread64 \
        -e inject=pread64:error=EIO:when="$when" \
        "$connfilter" -j 4 "$work/big" "$work/some.rows" 2>"$work/err"
    local status=$? offset lines
    [ "$status" -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: error reading '$work/big': Input/output error" ] ||
        return 1
    for offset in $(sed -n 's/.*, \([0-9]*\)) *= -1 EIO .*INJECTED.*/\1/p' "$work/calls"); do
        lines=$(head -c "$offset" "$work/big" | tr -dc '\n' | wc -c)
        head -n "$lines" "$work/big" | "$connfilter" - "$work/upto.rows"
        head -n "$((lines + 1))" "$work/big" | "$connfilter" - "$work/through.rows"
        if cmp -s "$work/some.rows" "$work/upto.rows" ||
            cmp -s "$work/some.rows" "$work/through.rows"; then
            return 0
        fi
    done
    return 1
}

# Every pread(2) under -j 4, the parts' searches for their first line
# included, retried after EINTR and EAGAIN alike: every row, exit 0, no
# message, and no hang (the timeout).  when=1+2 fails every other call;
# a single WHEN fails one call, which no later read may take for a failure.
jobs_retried() {
    local injection=$1
    timeout 60 strace -f -qq -o /dev/null -P "$work/big" -e trace=pread64 \
        -e inject="pread64:$injection" "$connfilter" -j 4 "$work/big" "$work/jobs.rows" \
        2>"$work/err"
    [ $? -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/jobs.rows" "$work/big.rows"
}

# A part whose rows outgrow what a job holds (a line of records that runs on
# through the next parts) while the part before it waits on a slow reader:
# the job waits for its turn with what it holds, then writes on.  One run's
# bytes, exit 0.
jobs_hold_long_rows() {
    local piece
    piece=CONN$(printf ' %069d' 1 2 3 4 5 6 7)xxxxx # 499 bytes, a row of ~500
    {
        head -c 2200000 "$work/in"
        for ((k = 0; k < 12800; k++)); do printf '%s' "$piece"; done
        echo
        head -c 1000000 "$work/in"
    } >"$work/held"
    "$connfilter" "$work/held" "$work/held.rows"
    bash -c 'set -o pipefail; "$0" -j 2 "$1" - | { sleep 1; cat >"$2"; }' \
        "$connfilter" "$work/held" "$work/held.jobs.rows" 2>"$work/err"
    [ $? -eq 0 ] && [ ! -s "$work/err" ] && [ "$(stat -c %s "$work/held.rows")" -gt 5000000 ] &&
        cmp -s "$work/held.jobs.rows" "$work/held.rows"
}

# -j 256 on a file of three parts runs three jobs: two threads besides the
# first.
jobs_no_more_than_parts() {
    head -n 150000 "$work/big" >"$work/three"
    strace -f -qq -o "$work/calls" -e trace=clone,clone3 \
        "$connfilter" -j 256 "$work/three" "$work/three.rows"
    [ $? -eq 0 ] && [ "$(grep -c 'clone' "$work/calls")" -eq 2 ]
}

# The input's offset after a run on jobs is where one run leaves it: the
# file's end, so that a command after it on the same descriptor reads
# nothing more.
jobs_leave_the_offset() {
    { "$connfilter" -j 4 - "$work/offset.rows" && cat >"$work/rest"; } <"$work/big"
    [ $? -eq 0 ] && [ ! -s "$work/rest" ] && cmp -s "$work/offset.rows" "$work/big.rows"
}

if command -v strace >/dev/null; then
    for when in 3 7 20 33; do
        check "-j 4, read error at pread $when: exit 1, one message, the rows before it kept" \
            jobs_read_error_at "$when"
    done
    for errno in EINTR EAGAIN; do
        for when in 1+2 1 2 3 5 8 13 21; do
            check "-j 4, pread failing with $errno (when=$when), retried: every row, exit 0" \
                jobs_retried "error=$errno:when=$when"
        done
    done
    check "-j 256 on three parts: three jobs" jobs_no_more_than_parts
fi
check "-j 2, a part's rows past what a job holds, the part before it slow: one run's bytes" \
    jobs_hold_long_rows
check "-j 4 leaves the input's offset at its end, as one run does" jobs_leave_the_offset

jobs_disk_full() {
    "$connfilter" -j 4 "$work/big" /dev/full 2>"$work/err"
    [ $? -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: error writing '/dev/full': No space left on device" ]
}
check "-j 4 to a full disk: exit 1, one message" jobs_disk_full

# connfilter ARGUMENTS... - into a pipe whose reader goes after one byte.
reader_gone() {
    local statuses
    statuses=$(bash -c 'set -o pipefail; "$@" - 2>"$0" | head -c1 >/dev/null; echo "${PIPESTATUS[0]}"' \
        "$work/err" "$connfilter" "$@")
    [ "$statuses" -eq 141 ] && [ ! -s "$work/err" ]
}
check "-j 4 to a pipe whose reader has gone: SIGPIPE, no message" reader_gone -j 4 "$work/big"
check "standard output a pipe whose reader has gone: SIGPIPE, no message" reader_gone "$work/in"

# -j 0 runs a thread a CPU that the process may run on, as taskset leaves
# them, not one a CPU online: on the first CPU it may run on, no thread but
# its own; on the first two, one more.  strace counts the threads started.
IFS=, read -ra cpu_ranges <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
allowed_cpus=()
for range in "${cpu_ranges[@]}"; do
    for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed_cpus+=("$cpu"); done
done
threads_on_every_cpu() {
    local cpus=$1 threads=$2
    taskset -c "$cpus" strace -f -qq -o "$work/calls" -e trace=clone,clone3 \
        "$connfilter" -j 0 "$work/big" "$work/every_cpu.rows" 2>"$work/err"
    [ $? -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/every_cpu.rows" "$work/big.rows" &&
        [ "$(grep -Ec 'clone3?\(.*CLONE_THREAD' "$work/calls")" -eq "$threads" ]
}
if command -v strace >/dev/null && command -v taskset >/dev/null && ((${#allowed_cpus[@]})); then
    check "-j 0 on one CPU (taskset -c ${allowed_cpus[0]}): no other thread, every row" \
        threads_on_every_cpu "${allowed_cpus[0]}" 0
    if ((${#allowed_cpus[@]} > 1)); then
        check "-j 0 on two CPUs (taskset -c ${allowed_cpus[0]},${allowed_cpus[1]}): one more thread, every row" \
            threads_on_every_cpu "${allowed_cpus[0]},${allowed_cpus[1]}" 1
    fi
fi

# Standard error closed, so no message can be seen: the status alone tells.
stderr_named_while_closed() {
    "$connfilter" "$work/in" /dev/stderr 2>&-
    [ $? -eq 1 ]
}
check "/dev/stderr while standard error is closed: exit 1, no rows to the placeholder" \
    stderr_named_while_closed

# No descriptor free for the placeholder of a closed standard descriptor
# (ulimit -n 3: the closed one is the only free slot, and a pipe takes two):
# the program says so and stops before it opens anything, so that no file
# takes the closed descriptor's place.
no_placeholder() {
    local closed=$1 name=$2
    shift 2
    rm -f "$work/never"
    (ulimit -n 3 && "$connfilter" "$@" {closed}>&-) 2>"$work/err"
    local status=$?
    [ "$status" -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: cannot make a placeholder for closed $name: Too many open files" ] &&
        [ ! -e "$work/never" ]
}
check "standard output closed, no descriptor free: exit 1, says so, nothing created" \
    no_placeholder 1 "standard output" "$work/in" -
check "standard input closed, no descriptor free: exit 1, says so, nothing created" \
    no_placeholder 0 "standard input" - "$work/never"

# The smallest address space an empty run needs, then a few MiB more.
limit=1024
while ! (ulimit -v "$limit" && "$connfilter" /dev/null /dev/null) 2>/dev/null; do
    limit=$((limit + 256))
    [ "$limit" -gt 1048576 ] && break
done
limit=$((limit + 4096))

endless_records() {
    yes 'CONN a b c' | (ulimit -v "$limit" && timeout 2 "$connfilter" - /dev/null)
    [ $? -eq 124 ]
}
check "endless records under ulimit -v ${limit} KiB: only the timeout stops it" endless_records

endless_zeros() {
    (ulimit -v "$limit" && timeout 2 "$connfilter" /dev/zero /dev/null)
    [ $? -eq 124 ]
}
check "endless NUL bytes under ulimit -v ${limit} KiB: only the timeout stops it" endless_zeros

endless_line() {
    tr '\0' 'C' </dev/zero | (ulimit -v "$limit" && timeout 2 "$connfilter" - /dev/null)
    [ $? -eq 124 ]
}
check "one endless line under ulimit -v ${limit} KiB: only the timeout stops it" endless_line

finish "faults"

# shellcheck shell=bash
# Sourced by the benchmark scripts from the source tree: what they share.

bench_name=bench/$(basename "$0")

# One line on standard error of what the script is doing, with the seconds
# since it started.
bench_step() { printf '%s [%4ss] %s\n' "$bench_name" "$SECONDS" "$*" >&2; }

bench_fail() {
    printf '%s: %s\n' "$bench_name" "$*" >&2
    exit 1
}

# bench_need TOOL...: installs the packages of the tools that are missing.
bench_need() {
    local tool packages=()
    for tool in "$@"; do
        case $tool in
        time) [ -x /usr/bin/time ] || packages+=(time) ;;
        cc) command -v cc >/dev/null || packages+=(gcc) ;;
        *) command -v "$tool" >/dev/null || packages+=("$tool") ;;
        esac
    done
    if ((${#packages[@]})); then
        bench_step "installing: ${packages[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
    fi
}

# bench_workdir PREFIX: sets work to a new directory, on tmpfs when there is
# one so that no disk is timed, removed on exit.
bench_workdir() {
    local base
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
    work=$(mktemp -d "$base/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# The three inputs, NAME:PERCENT of lines that are records, all made by
# bench/make_input.c with seed 1.
bench_mixes=(sparse:2 mixed:40 dense:100)

# Two inputs taken only where they are named: long, one line of record
# pieces, each a cut of 499 bytes (bench/long_lines.c's "one"), where the
# walk finds a cut in every piece; rows, records of seven short fields each
# after one blank or tab (bench/make_input.c's "rows"), whose rows are more
# bytes than the input.
bench_named_inputs=(long:lines rows:rows)

# bench_mixes_named "NAME ...": bench_mixes and the named inputs restricted
# to those names.
bench_mixes_named() {
    local mix wanted=" $1 " kept=()
    for mix in "${bench_mixes[@]}" "${bench_named_inputs[@]}"; do
        [[ $wanted != *" ${mix%%:*} "* ]] || kept+=("$mix")
    done
    ((${#kept[@]})) || bench_fail "no input named '$1' (the inputs: sparse mixed dense long rows)"
    bench_mixes=("${kept[@]}")
}

# bench_make_input NAME PERCENT MIB FILE; PERCENT "lines" and "rows" for
# the named inputs.
bench_make_input() {
    if [ "$2" = rows ]; then
        [ -x "$work/make_input" ] || cc -O2 -o "$work/make_input" bench/make_input.c
        bench_step "making the $1 input (records of seven short fields, $3 MiB)"
        "$work/make_input" 100 "$3" 1 rows >"$4"
        return
    fi
    if [ "$2" = lines ]; then
        [ -x "$work/long_lines" ] || cc -O2 -o "$work/long_lines" bench/long_lines.c
        bench_step "making the $1 input (one line, a record piece every 4,990 bytes, $3 MiB)"
        "$work/long_lines" one "$3" >"$4"
        return
    fi
    [ -x "$work/make_input" ] || cc -O2 -o "$work/make_input" bench/make_input.c
    bench_step "making the $1 input ($2% records, $3 MiB)"
    "$work/make_input" "$2" "$3" 1 >"$4"
}

# bench_hyperfine CSV ARG...: one hyperfine run, its messages shown only
# when it fails.
bench_hyperfine() {
    local csv=$1
    shift
    hyperfine --style none --export-csv "$csv" "$@" >"$work/hyperfine.log" 2>&1 || {
        cat "$work/hyperfine.log" >&2
        bench_fail "hyperfine failed"
    }
}

# bench_peak_kib COMMAND: the peak memory (max RSS, KiB) of a shell
# command line, its largest process's.
bench_peak_kib() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1; }

# The median of the numbers on standard input, one a line.
bench_median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_median_of_rounds NAME [COLUMN] CSV...: a command's median over the
# rounds' CSV files of a column (4, the median wall time; 5 user, 6 system,
# both means).
bench_median_of_rounds() {
    local name=$1 column=4
    shift
    if [[ $1 =~ ^[0-9]+$ ]]; then
        column=$1
        shift
    fi
    awk -F, -v t="$name" -v c="$column" 'FNR > 1 && $1 == t { print $c }' "$@" | bench_median
}

# bench_cpu_median_of_rounds NAME CSV...: a command's CPU time, user plus
# system (each the mean of a round's runs, the shell's own subtracted by
# hyperfine), as the median over the rounds' CSV files.  On a shared virtual
# machine it moves less between runs than the wall time: time spent waiting
# for a CPU or for the host is not counted.
bench_cpu_median_of_rounds() {
    local name=$1
    shift
    awk -F, -v t="$name" 'FNR > 1 && $1 == t { print $5 + $6 }' "$@" | bench_median
}

# The machine, and how busy it is: the timings of a shared one are noisy.
bench_machine() {
    printf 'machine: %s, %s, %s cores, load average %s\n' "$(uname -m)" \
        "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" "$(nproc)" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# bench_programs_given "[NAME=]PATH ...": sets names and programs, names[i]
# the name of programs[i] (its path when none is given).
bench_programs_given() {
    local given
    names=()
    programs=()
    for given in $1; do
        if [[ $given == *=* ]]; then
            names+=("${given%%=*}")
            given=${given#*=}
        else
            names+=("$given")
        fi
        [ -x "$given" ] || bench_fail "no program at '$given'"
        programs+=("$(realpath "$given")")
    done
}

# The compiler from the program's .comment section; the flags from the
# compile command of main.cpp in the build directory the program sits in,
# without include paths and warnings.
bench_compiler_of() {
    readelf -p .comment "$1" 2>/dev/null | sed -n 's/^ *\[ *[0-9a-f]*\] *//p' |
        awk '/clang/ { clang = $0 } !first { first = $0 } END { print clang ? clang : first ? first : "unknown" }'
}
bench_flags_of() {
    local commands
    commands=$(dirname "$1")/compile_commands.json
    [ -f "$commands" ] || {
        echo "(flags unknown: no compile_commands.json beside it)"
        return
    }
    sed -n 's|^ *"command": "\(.*CMakeFiles/connfilter\.dir/main\.cpp\.o.*\)",\{0,1\}$|\1|p' "$commands" |
        head -n 1 | tr ' ' '\n' |
        awk 'skip { skip = 0; next } /^-[oc]$/ { skip = 1; next }
             NR == 1 || $0 == "" || /^-I/ || (/^-W/ && !/^-W[alp],/) { next } { printf "%s%s", sep, $0; sep = " " }
             END { print "" }'
}

bench_without_kernel() { sed 's/-DCONNFILTER_KERNEL=[^ ]* *//' <<<"$1"; }

# bench_describe_programs: a line per program of names and programs (paths
# under root shown relative to it): its compiler and flags.  A build
# restricted to a kernel differs from the one before it by that definition
# alone, most often: then only the definition is shown.
bench_describe_programs() {
    local p flags shown_flags last_flags=
    for ((p = 0; p < ${#programs[@]}; p++)); do
        flags=$(bench_flags_of "${programs[$p]}")
        shown_flags=$flags
        if [ -n "$last_flags" ] && [ "$(bench_without_kernel "$flags")" = "$(bench_without_kernel "$last_flags")" ]; then
            shown_flags="the same flags$(grep -o -- ' -DCONNFILTER_KERNEL=[^ ]*' <<<" $flags" || true)"
        fi
        last_flags=$flags
        printf '%s: %s; compiler: %s; flags: %s\n' "${names[$p]}" "${programs[$p]#"$root/"}" \
            "$(bench_compiler_of "${programs[$p]}")" "$shown_flags"
    done
}

# The table of instruction counts, bench/instructions' and
# bench/instructions_emulated's.
# bench_count_table_head FIRST: FIRST names the build the last column
# compares with.
bench_count_table_head() {
    printf '| build | kernel | input | instructions | records | bytes in | per record | per byte | %s / build |\n' "$1"
    printf '|---|---|---|---|---|---|---|---|---|\n'
}
# bench_count_table_row BUILD KERNEL INPUT INSTRUCTIONS RECORDS BYTES FIRST_INSTRUCTIONS
bench_count_table_row() {
    awk -v b="$1" -v k="$2" -v n="$3" -v i="$4" -v r="$5" -v s="$6" -v f="$7" \
        'BEGIN { printf "| %s | %s | %s | %d | %d | %d | %.1f | %.3f | %.3f |\n",
                 b, k, n, i, r, s, r ? i / r : 0, i / s, f / i }'
}

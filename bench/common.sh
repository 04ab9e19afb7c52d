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

# bench_mixes_named "NAME ...": bench_mixes restricted to those names.
bench_mixes_named() {
    local mix wanted=" $1 " kept=()
    for mix in "${bench_mixes[@]}"; do
        [[ $wanted != *" ${mix%%:*} "* ]] || kept+=("$mix")
    done
    ((${#kept[@]})) || bench_fail "no input named '$1' (the inputs: sparse mixed dense)"
    bench_mixes=("${kept[@]}")
}

# bench_make_input NAME PERCENT MIB FILE
bench_make_input() {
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
    awk -F, -v t="$name" -v c="$column" 'FNR > 1 && $1 == t { print $c }' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The machine, and how busy it is: the timings of a shared one are noisy.
bench_machine() {
    printf 'machine: %s, %s, %s cores, load average %s\n' "$(uname -m)" \
        "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" "$(nproc)" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# shellcheck shell=bash disable=SC2034,SC2154
# Sourced by bench/scale_out and bench/jobs: the README's ways of running one
# connfilter per block of one file with GNU parallel, each writing the rows
# in input order, with connfilter, in and work set by the script.
#
#   keep    parallel --pipe-part -a IN --block -1 -k connfilter - - > OUT
#           (every block's rows pass through parallel itself)
#   parts   parallel --pipe-part -a IN --block -1 'connfilter - PART'; cat PARTs > OUT
#   unjoined  the same, the rows left in the parts
#   split   parallel 'split -n l/{}/J IN | connfilter - PART' ::: 1..J; cat PARTs > OUT

recipe_kinds=(keep parts unjoined split)

# recipe NAME JOBS: the command line of one recipe (or of one run, NAME
# one), writing $work/out, or the parts in $work/parts.
recipe() {
    local parts=$work/parts
    case $1 in
    one) echo "$connfilter $in $work/out" ;;
    keep) echo "parallel -j $2 --halt now,fail=1 --pipe-part -a $in --block -1 -k $connfilter - - > $work/out" ;;
    unjoined) echo "mkdir $parts &&" \
        "parallel -j $2 --halt now,fail=1 --pipe-part -a $in --block -1 '$connfilter - $parts/\$(printf %04d {#})'" ;;
    parts) echo "$(recipe unjoined "$2") && cat $parts/* > $work/out" ;;
    split) echo "mkdir $parts &&" \
        "parallel -j $2 --halt now,fail=1 'split -n l/{}/$2 $in | $connfilter - $parts/\$(printf %04d {})' ::: \$(seq $2) &&" \
        "cat $parts/* > $work/out" ;;
    esac
}

# What every timed command starts from: no output, no parts.
recipe_clean() { echo "rm -rf $work/parts $work/out"; }

# recipe_check NAME JOBS ROWS: runs the recipe and compares its rows with
# ROWS, one run's: a block's rows could go missing without a failed exit
# status (a reader that fails before connfilter's pipe ends, say).
recipe_check() {
    sh -c "$(recipe_clean) && $(recipe "$1" "$2")"
    [ "$1" != unjoined ] || cat "$work/parts"/* >"$work/out"
    cmp -s "$3" "$work/out"
}

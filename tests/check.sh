# Sourced by the shell tests: `check NAME COMMAND...` runs one case and
# counts it; `finish LABEL` prints the tally and fails when a case did.
passed=0
failed=0

check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok - $name"
        passed=$((passed + 1))
    else
        echo "not ok - $name"
        failed=$((failed + 1))
    fi
}

finish() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

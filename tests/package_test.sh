#!/usr/bin/env bash
# The manual page renders without a warning, --help agrees with it, and the
# Debian package holds the program and the page and runs from an unpacked copy.
#
#   tests/package_test.sh BUILD-DIR PROGRAM SAMPLE
set -u
build=$1 program=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

page=$build/connfilter.1
renders_cleanly() {
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
check "man page renders with groff -man -ww -z, no warning" renders_cleanly

help_agrees() {
    local help
    help=$("$program" --help) || return 1
    # The help's usage line, options and exit statuses are the page's too.
    [ "$(printf '%s\n' "$help" | head -n 1)" = "usage: connfilter INPUT OUTPUT" ] &&
        grep -q '"usage: connfilter INPUT OUTPUT"' "$page" || return 1
    for option in help version; do
        printf '%s\n' "$help" | grep -q -- "--$option" || return 1
        grep -q -- "^\.B \\\\-\\\\-$option\$" "$page" || return 1
    done
    for status in 0 1 2; do
        printf '%s\n' "$help" | grep -q "$status" && grep -q "^\.B $status\$" "$page" || return 1
    done
}
check "--help agrees with the man page" help_agrees

version_lines() {
    local version output
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    output=$("$program" --version) || return 1
    [ -n "$version" ] && [ "$(printf '%s\n' "$output" | sed -n 1p)" = "connfilter $version" ] &&
        grep -q "\"connfilter $version\"" "$page" || return 1
    # The second line names a kernel, and the page names every kernel.
    printf '%s\n' "$output" | sed -n 2p | grep -Eqx 'kernel: (portable|sse2|avx2|neon)' &&
        [ "$(printf '%s\n' "$output" | wc -l)" -eq 2 ] || return 1
    for kernel in portable sse2 avx2 neon; do
        grep -q "^\.B $kernel" "$page" || return 1
    done
}
check "--version prints the project version, as the page's header does, and the kernel" \
    version_lines

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null 2>&1)
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
check "cpack -G DEB makes a package" test -n "$deb"

contents() {
    local listing
    listing=$(dpkg-deb -c "$deb") || return 1
    printf '%s\n' "$listing" | grep -q ' ./usr/bin/connfilter$' &&
        printf '%s\n' "$listing" | grep -q ' ./usr/share/man/man1/connfilter.1'
}
check "the package holds usr/bin/connfilter and its man page" contents

runs_unpacked() {
    dpkg -x "$deb" "$work/root" || return 1
    "$work/root/usr/bin/connfilter" "$sample" "$work/rows" &&
        "$program" "$sample" "$work/expected" && cmp -s "$work/rows" "$work/expected" &&
        [ -s "$work/rows" ]
}
check "the unpacked program gives the rows of the sample" runs_unpacked

finish "package"

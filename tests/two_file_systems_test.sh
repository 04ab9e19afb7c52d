#!/usr/bin/env bash
# INPUT and OUTPUT on two file systems whose files have the same inode
# number: two files, not one, so the rows are written.  Two fresh tmpfs
# mounts give their first files the same number.  The same file reached
# through a bind mount, on the same file system, is still the input.
# Needs root, unshare and mount: the mounts live in a mount namespace of
# the test's own.  Otherwise it says why and exits 77 (skipped).
#
#   tests/two_file_systems_test.sh PATH-TO-CONNFILTER
set -u
connfilter=$1

skip() {
    echo "skip - $*"
    exit 77
}

if [ "${2:-}" != --in-namespace ]; then
    [ "$(id -u)" -eq 0 ] || skip "mounting needs root"
    command -v unshare >/dev/null || skip "unshare is not installed"
    unshare -m --propagation private true 2>/dev/null || skip "unshare -m does not work here"
    exec unshare -m --propagation private bash "$0" "$connfilter" --in-namespace
fi

work=$(mktemp -d)
trap 'umount "$work/bound" "$work/a" "$work/b" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

mkdir "$work/a" "$work/b" "$work/bound"
mount -t tmpfs connfilter-a "$work/a" && mount -t tmpfs connfilter-b "$work/b" ||
    skip "tmpfs cannot be mounted here"
mount --bind "$work/a" "$work/bound" || skip "a bind mount cannot be made here"
printf 'host a\nCONN a b c\n' >"$work/input"
cp "$work/input" "$work/a/in"
: >"$work/b/out"
printf 'a   \tb   \tc   \t\n' >"$work/rows"
[ "$(stat -c %i "$work/a/in")" = "$(stat -c %i "$work/b/out")" ] ||
    skip "the first files of two fresh tmpfs mounts have different inode numbers here"
[ "$(stat -c %d "$work/a/in")" != "$(stat -c %d "$work/b/out")" ] ||
    skip "two tmpfs mounts share a device number here"

same_inode_elsewhere() {
    "$connfilter" "$@" 2>"$work/err"
    [ $? -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/b/out" "$work/rows"
}
through_bind_mount() {
    "$connfilter" "$work/a/in" "$work/bound/in" 2>"$work/err"
    [ $? -eq 1 ] &&
        [ "$(cat "$work/err")" = "connfilter: '$work/bound/in' is the input file" ] &&
        cmp -s "$work/a/in" "$work/input"
}
from_standard_input() { same_inode_elsewhere - "$work/b/out" <"$work/a/in"; }
check "the same inode number on another file system, by path: the rows written" \
    same_inode_elsewhere "$work/a/in" "$work/b/out"
check "the same inode number on another file system, as standard input: the rows written" \
    from_standard_input
check "the same file through a bind mount: refused, the input untouched" through_bind_mount

finish "two file systems"

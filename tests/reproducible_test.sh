#!/usr/bin/env bash
# Two builds of the same sources, in different directories, at different
# times and under different umasks, give the same .deb from cpack, byte for
# byte: the release preset's program, SOURCE_DATE_EPOCH unset.
#
#   tests/reproducible_test.sh
#
# Outside a git work tree it is skipped (exit 77): the last commit dates
# the packages.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"
source "$(dirname "$0")/source_copy.sh"

if ! is_git_work_tree "$source_dir"; then
    echo "skip - $source_dir is not a git work tree"
    exit 77
fi

# The program alone, with the release preset, then its .deb.
build_package() {
    local dir=$1 jobs=$2
    mkdir -p "$(dirname "$dir")" && copy_sources "$source_dir" "$dir" &&
        (cd "$dir" && cmake --preset release -DBUILD_TESTING=OFF &&
            cmake --build --preset release --parallel "$jobs" &&
            cd build/release && env -u SOURCE_DATE_EPOCH cpack -G DEB) >"$dir.log" 2>&1 ||
        { tail -n 40 "$dir.log"; return 1; }
    ls "$dir"/build/release/connfilter_*.deb >/dev/null
}
first_build() {
    (umask 022 && build_package "$work/first/connfilter" 4)
}
later_elsewhere() {
    (umask 077 && build_package "$work/second/a-longer-directory-name/connfilter" 2)
}
check "a build under umask 022 makes a .deb" first_build
check "a build later, in another directory, under umask 077, makes one" later_elsewhere

same_bytes() {
    local first second
    first=$(ls "$work"/first/connfilter/build/release/connfilter_*.deb)
    second=$(ls "$work"/second/a-longer-directory-name/connfilter/build/release/connfilter_*.deb)
    cmp "$first" "$second" && return 0
    diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second")
    diff <(dpkg-deb -I "$first") <(dpkg-deb -I "$second")
    return 1
}
check "the two .deb files are the same, byte for byte" same_bytes

finish "reproducible"

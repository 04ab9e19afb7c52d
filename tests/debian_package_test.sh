#!/usr/bin/env bash
# The Debian source package, debian/: dpkg-buildpackage builds it from a
# copy of the sources, running the build's tests; lintian finds no error and
# no warning in the .changes; the package holds the files of cpack's .deb;
# it is compiled with dpkg-buildflags' flags, -O3 and link-time
# optimization after them unless DEB_BUILD_OPTIONS has noopt, with which
# it builds at -O0 and passes its tests too; the
# autopkgtests pass on the unpacked package; and a second build, without
# the tests, later, in another directory and under another umask, gives the
# same .deb files, byte for byte.  The first build's files are left in
# BUILD-DIR/debian.
#
#   tests/debian_package_test.sh BUILD-DIR
#
# Skipped (exit 77) without dpkg-buildpackage, lintian or the build
# dependencies, and outside a git work tree.
set -u
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"
source "$(dirname "$0")/source_copy.sh"
source "$(dirname "$0")/lintian.sh"

for tool in dpkg-buildpackage dh lintian; do
    command -v "$tool" >/dev/null || { echo "skip - $tool is not installed"; exit 77; }
done
if ! unmet=$(cd "$source_dir" && dpkg-checkbuilddeps 2>&1); then
    echo "skip - $unmet"
    exit 77
fi
if ! is_git_work_tree "$source_dir"; then
    echo "skip - $source_dir is not a git work tree"
    exit 77
fi

# As a Debian build machine runs it: the flags come from dpkg-buildflags
# (debhelper leaves CFLAGS and the like as they are when set, so they are
# unset here), the date from the changelog.  Four jobs, for make and ctest,
# and DEB_BUILD_OPTIONS, if any, after them.
debian_build() {
    local dir=$1 options=$2
    shift 2
    mkdir -p "$(dirname "$dir")" && copy_sources "$source_dir" "$dir" || return 1
    (cd "$dir" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u SOURCE_DATE_EPOCH \
        DEB_BUILD_OPTIONS="parallel=4 $options" dpkg-buildpackage -us -uc "$@") >"$dir.log" 2>&1 ||
        { tail -n 60 "$dir.log"; return 1; }
}
first=$work/first/connfilter
second=$work/second/a-longer-directory-name/connfilter
first_build() {
    (umask 022 && debian_build "$first" "")
}
check "dpkg-buildpackage -us -uc under umask 022 builds the source and binary packages" \
    first_build
changes=$(ls "$work"/first/connfilter_*.changes 2>/dev/null | head -n 1)
deb=$(ls "$work"/first/connfilter_*.deb 2>/dev/null | head -n 1)
[ -n "$changes" ] && [ -n "$deb" ] || { finish "debian package"; exit 1; }

tests_ran() {
    grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$first.log" &&
        ! grep -Eq 'Test +#[0-9]+: (package|reproducible|debian_package|cluster|memcheck_[A-Za-z_]+) ' \
            "$first.log"
}
check "the build ran the tests, but not those of packages, the cluster or valgrind" tests_ran

# dpkg-buildflags' flags, -O2 and the hardening among them, then -O3 and
# link-time optimization, as the program was compiled; with noopt its -O0
# alone, as the build configures it.
compile_flags() {
    grep -E -- ' -o CMakeFiles/connfilter\.dir/main\.cpp\.o ' "$1" | head -n 1
}
optimized() {
    local flags
    flags=$(compile_flags "$first.log")
    [[ $flags == *" -O2 "*" -D_FORTIFY_SOURCE=2 "* || $flags == *" -D_FORTIFY_SOURCE=2 "*" -O2 "* ]] &&
        [[ $flags == *" -fstack-protector-strong "* && $flags == *" -flto"* ]] &&
        [ "$(grep -oE -- ' -O[0-9s]' <<<"$flags" | tail -n 1)" = " -O3" ] ||
        { echo "compiled with: ${flags:-no compile line in the log}"; return 1; }
}
check "the program is compiled with dpkg-buildflags' flags, then -O3 and -flto" optimized
unoptimized() {
    local dir=$work/noopt/connfilter flags
    debian_build "$dir" noopt -b || return 1
    flags=$(grep -h '^CXX_FLAGS' "$dir"/obj-*/src/CMakeFiles/connfilter.dir/flags.make)
    [[ $flags == *" -O0 "* && $flags != *"-O3"* && $flags != *"-flto"* ]] ||
        { echo "configured with: ${flags:-no flags}"; return 1; }
    grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$dir.log" ||
        { echo "the noopt build ran no tests"; return 1; }
}
check "with DEB_BUILD_OPTIONS=noopt it is built with -O0 alone, no LTO, and passes its tests" \
    unoptimized

check "lintian -EvIL +pedantic on the .changes reports no error and no warning" lintian_clean "$changes"

# The files of cpack's .deb, and but for the program, their bytes.
dpkg -x "$deb" "$work/root"
same_files_as_cpack() {
    local cpack_deb path
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" \
        >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; return 1; }
    cpack_deb=$(ls "$work"/cpack/*.deb) && dpkg -x "$cpack_deb" "$work/cpack-root" || return 1
    diff <(dpkg-deb -c "$cpack_deb" | awk '/^-/ { print $NF }' | sort) \
        <(dpkg-deb -c "$deb" | awk '/^-/ { print $NF }' | sort) || return 1
    for path in usr/share/man/man1/connfilter.1.gz usr/share/doc/connfilter/copyright \
        usr/share/doc/connfilter/changelog.gz; do
        cmp "$work/cpack-root/$path" "$work/root/$path" || return 1
    done
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "$(dpkg-deb -f "$cpack_deb" Maintainer)" ]
}
check "the package holds the files of cpack's .deb, the same page, copyright and changelog" \
    same_files_as_cpack

# Hardened by dpkg-buildflags: PIE, full RELRO, the stack protector.
hardened() {
    local program=$work/root/usr/bin/connfilter
    readelf -d "$program" | grep -q 'FLAGS_1.*PIE' && readelf -d "$program" | grep -q 'BIND_NOW' &&
        readelf -lW "$program" | grep -q 'GNU_RELRO' &&
        readelf --dyn-syms -W "$program" | grep -q ' UND __stack_chk_fail'
}
check "the packaged program is hardened: PIE, full RELRO, stack protector" hardened

# What autopkgtest would run on the installed package, on the unpacked one.
autopkgtests_pass() {
    local test_name failed=0 dir
    for test_name in $(sed -n 's/^Tests: *//p' "$first/debian/tests/control" | tr ',' ' '); do
        dir=$work/autopkgtest/$test_name
        mkdir -p "$dir"
        # autopkgtest fails a test that writes to standard error, too.
        if (cd "$first" && PATH="$work/root/usr/bin:$PATH" AUTOPKGTEST_TMP="$dir" \
            "debian/tests/$test_name") 2>"$dir.stderr" && [ ! -s "$dir.stderr" ]; then
            echo "# autopkgtest $test_name: pass"
        else
            cat "$dir.stderr"
            echo "# autopkgtest $test_name: FAIL"
            failed=1
        fi
    done
    [ -n "${test_name:-}" ] && [ "$failed" -eq 0 ]
}
check "the autopkgtests of debian/tests pass on the unpacked package" autopkgtests_pass

# The second build needs no tests: the first ran them on the same program.
later_elsewhere() {
    (umask 077 && debian_build "$second" nocheck -b)
}
check "dpkg-buildpackage -us -uc -b again, nocheck, later, elsewhere, under umask 077" \
    later_elsewhere

same_bytes() {
    local package found=0
    for package in "$work"/first/*.deb; do
        found=1
        cmp "$package" "$(dirname "$second")/$(basename "$package")" || return 1
    done
    [ "$found" -eq 1 ]
}
check "the two builds give the same .deb files, byte for byte" same_bytes

rm -rf "$build/debian" && mkdir -p "$build/debian" && cp "$work"/first/connfilter[-_]* "$build/debian/"
finish "debian package"

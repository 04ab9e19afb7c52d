#!/usr/bin/env bash
# The Debian source package, debian/: dpkg-buildpackage builds it from a
# copy of the sources and their upstream tarball, running the build's tests;
# it is 3.0 (quilt), the upstream tarball holding no debian/; lintian finds
# no error and no warning in the .changes; the package holds what Debian
# policy asks for, the page, debian/'s copyright file and changelog, dated
# by the changelog, and says what debian/control says; it is compiled with
# dpkg-buildflags' flags, -O3 and link-time optimization after them unless
# DEB_BUILD_OPTIONS has noopt, with which it builds at -O0 and passes its
# tests too; the autopkgtests pass on the unpacked
# package; and a second build, without the tests, later, in another
# directory and under another umask, gives the same .deb files, byte for
# byte.  The first build's files are left in BUILD-DIR/debian.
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

# As a Debian build machine runs it, beside the upstream tarball of the
# sources as they are (packaging/source_tarball.cmake, git archive's): the
# flags come from dpkg-buildflags (debhelper leaves CFLAGS and the like as
# they are when set, so they are unset here), the date from the changelog.
# Four jobs, for make and ctest, and DEB_BUILD_OPTIONS, if any, after them.
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream_version=${version%-*}
debian_build() {
    local dir=$1 options=$2
    shift 2
    mkdir -p "$(dirname "$dir")" && copy_sources "$source_dir" "$dir" &&
        cmake -DSOURCE_DIR="$dir" -DPREFIX="connfilter-$upstream_version" \
            -DOUTPUT="$(dirname "$dir")/connfilter_$upstream_version.orig.tar.gz" \
            -P "$source_dir/packaging/source_tarball.cmake" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; return 1; }
    (cd "$dir" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u SOURCE_DATE_EPOCH \
        DEB_BUILD_OPTIONS="parallel=4 $options" dpkg-buildpackage -us -uc "$@") >>"$dir.log" 2>&1 ||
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

# A Debian revision of an upstream version: the source package is the
# upstream tarball, which holds no debian/, and debian/ beside it.
quilt_source() {
    local dsc orig=$work/first/connfilter_$upstream_version.orig.tar.gz
    dsc=$(ls "$work"/first/connfilter_*.dsc) || return 1
    [ "$version" != "$upstream_version" ] && grep -qx 'Format: 3.0 (quilt)' "$dsc" &&
        grep -q " connfilter_$upstream_version\.orig\.tar\.gz$" "$dsc" &&
        grep -q " connfilter_$version\.debian\.tar\.xz$" "$dsc" &&
        tar -tzf "$orig" | grep -q "^connfilter-$upstream_version/packaging/connfilter\.spec$" &&
        ! tar -tzf "$orig" | grep -q "^connfilter-$upstream_version/debian/"
}
check "the source package is 3.0 (quilt): the upstream tarball, without debian/, and debian/" \
    quilt_source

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

# What Debian policy asks for: the program, stripped and hardened, the page
# compressed, and debian/'s copyright file and changelog; the generic
# install's LICENSE not a second time; the bash completion where
# bash-completion looks.
dpkg -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/connfilter
holds_its_files() {
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '/^-/ { print $NF }' | sort)
    [ "$listing" = "./usr/bin/connfilter
./usr/share/bash-completion/completions/connfilter
./usr/share/doc/connfilter/changelog.Debian.gz
./usr/share/doc/connfilter/copyright
./usr/share/man/man1/connfilter.1.gz" ] || { printf '%s\n' "$listing"; return 1; }
    cmp <(gzip -dc "$work/root/usr/share/man/man1/connfilter.1.gz") "$build/connfilter.1" &&
        cmp "$work/root/usr/share/bash-completion/completions/connfilter" \
            "$source_dir/completions/connfilter.bash" &&
        cmp "$doc/copyright" "$source_dir/debian/copyright" &&
        cmp <(gzip -dc "$doc/changelog.Debian.gz") "$source_dir/debian/changelog"
}
check "the package holds the program, the page, the completion, debian/'s copyright and changelog" \
    holds_its_files

# debian/control describes the package and names the maintainer; the
# version is that of debian/changelog's newest entry, its upstream part the
# program's.
control_field() {
    awk -v field="$1" '$0 ~ "^" field ": " { sub("^" field ": ", ""); print; on = 1; next }
        on && /^ / { print; next } { on = 0 }' "$source_dir/debian/control"
}
described_by_debian() {
    local field
    for field in Maintainer Section Description; do
        [ -n "$(control_field "$field")" ] &&
            [ "$(dpkg-deb -f "$deb" "$field")" = "$(control_field "$field")" ] ||
            { echo "$field differs from debian/control's"; return 1; }
    done
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] &&
        [ "$("$work/root/usr/bin/connfilter" --version | head -n 1)" = "connfilter $upstream_version" ]
}
check "debian/control describes the package, debian/changelog gives its version" \
    described_by_debian

# gzip -9n: no name (flags, byte 3, zero), no time (bytes 4 to 7), best
# compression (byte 8 is 2); every member of the package's archives is
# dated by the changelog's newest entry.
same_bytes_for_the_same_sources() {
    local file expected dates
    for file in "$work/root/usr/share/man/man1/connfilter.1.gz" "$doc/changelog.Debian.gz"; do
        [ "$(od -An -tx1 -N9 "$file" | tr -d ' ')" = 1f8b08000000000002 ] ||
            { echo "not made by gzip -9n: $file"; return 1; }
    done
    expected=$(TZ=UTC date -d "$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Date)" \
        '+%Y-%m-%d %H:%M:%S') || return 1
    dates=$( (dpkg-deb --fsys-tarfile "$deb" && dpkg-deb --ctrl-tarfile "$deb") |
        TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
    [ "$dates" = "$expected" ] || { echo "dated $dates, not $expected"; return 1; }
}
check "the page and the changelog are compressed by gzip -9n, every file dated by the changelog" \
    same_bytes_for_the_same_sources

# The machine-readable format: its header, one paragraph for every file, and
# the license text of LICENSE, indented, with blank lines as " .".
machine_readable_copyright() {
    [ "$(head -n 1 "$doc/copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
        grep -qx 'Files: \*' "$doc/copyright" &&
        grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" &&
        grep -qx 'License: Expat' "$doc/copyright" || return 1
    diff <(sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
        <(sed '1,/^Copyright (c) /d' "$source_dir/LICENSE" | sed '1{/^$/d}')
}
check "the copyright file is machine-readable and carries LICENSE" machine_readable_copyright

# Stripped by dh_strip: no symbol table, and none of the compilers' notes in
# .comment.
stripped() {
    [ -x "$1" ] && ! readelf -SW "$1" | grep -Eq ' \.(symtab|comment|note) '
}
check "the packaged program is stripped, .comment too" stripped "$work/root/usr/bin/connfilter"

# Hardened by dpkg-buildflags: PIE, full RELRO, the stack protector and
# fortified calls (any __*_chk import: which calls the compiler can check
# depends on what it knows of the buffers).
hardened() {
    local program=$work/root/usr/bin/connfilter symbols
    symbols=$(readelf --dyn-syms -W "$program") || return 1
    readelf -d "$program" | grep -q 'FLAGS_1.*PIE' && readelf -d "$program" | grep -q 'BIND_NOW' &&
        readelf -lW "$program" | grep -q 'GNU_RELRO' &&
        printf '%s\n' "$symbols" | grep -q ' UND __stack_chk_fail' &&
        printf '%s\n' "$symbols" | grep -Eq ' UND __[a-z0-9_]+_chk(@|$)'
}
check "the packaged program is hardened: PIE, full RELRO, stack protector, fortify" hardened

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

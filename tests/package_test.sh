#!/usr/bin/env bash
# The manual page renders without a warning, --help agrees with it, and the
# .deb that cpack makes holds what Debian policy asks for, the maintainer
# and the changelog of debian/, and the date of the last commit; it passes
# lintian and runs from an unpacked copy; `cmake --install --strip`
# installs the same files; CONNFILTER_HARDEN keeps the flags it is given.
#
#   tests/package_test.sh BUILD-DIR PROGRAM SAMPLE hardened|plain
#
# A case whose tool (lintian, man) is missing is skipped,
# not passed: the script then exits 77, which ctest reports as a skipped test.
set -u
build=$1 program=$2 sample=$3 hardening=$4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"
source "$(dirname "$0")/lintian.sh"

skipped=0
skip() {
    echo "skip - $1"
    skipped=$((skipped + 1))
}

page=$build/connfilter.1
renders_cleanly() {
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
check "man page renders with groff -man -ww -z, no warning" renders_cleanly

help_agrees() {
    local help synopsis hint
    help=$("$program" --help) || return 1
    # The help's usage line is the page's first synopsis line, operands in
    # capitals; the line that follows a usage error is in the page too.
    synopsis=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null | sed -n '/^SYNOPSIS$/{n;s/^ *//;p;q}')
    [ "$(printf '%s\n' "$help" | head -n 1)" = "usage: connfilter [OPTION]... [INPUT [OUTPUT]]" ] &&
        [ "usage: connfilter $(printf '%s' "${synopsis#connfilter }" | tr a-z A-Z)" = \
            "$(printf '%s\n' "$help" | head -n 1)" ] || return 1
    hint=$("$program" --bogus 2>&1 | tail -n 1)
    [ "$hint" = "Try 'connfilter --help' for more information." ] &&
        groff -man -Tascii -P-cbou "$page" 2>/dev/null | grep -qF -- "$hint" || return 1
    # Its options and exit statuses are the page's too.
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
    # The second line names a kernel of this build, and the page's KERNELS
    # section every kernel of every target and no other (as CMake lists them);
    # the license follows, as the package's copyright file names it.
    printf '%s\n' "$output" | sed -n 4p | grep -qx 'License: MIT .*' &&
        printf '%s\n' "$output" | sed -n '2s/^kernel: //p' | grep -qxFf "$build/kernels.txt" ||
        return 1
    [ "$(sed -n '/^\.SH KERNELS/,/^\.SH [^K]/s/^\.B \([^ ]*\)$/\1/p' "$page" | sort)" = \
        "$(sort "$build/kernels-every-target.txt")" ]
}
check "--version prints the project version, as the page's header does, and the kernel" \
    version_lines

# Without SOURCE_DATE_EPOCH, as a developer runs it, so that the date comes
# from the sources.
(cd "$work" && env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" \
    -B "$work/out" >"$work/cpack-deb.log" 2>&1)
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
check "cpack -G DEB makes a package" test -n "$deb"
[ -n "$deb" ] || { cat "$work/cpack-deb.log"; finish "package"; exit 1; }
package_version=$(dpkg-deb -f "$deb" Version)
root=$work/root
dpkg -x "$deb" "$root"

contents() {
    local listing path
    listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }') || return 1
    for path in ./usr/bin/connfilter ./usr/share/man/man1/connfilter.1.gz \
        ./usr/share/doc/connfilter/copyright ./usr/share/doc/connfilter/changelog.gz; do
        printf '%s\n' "$listing" | grep -qxF -- "$path" || { echo "missing: $path"; return 1; }
    done
    ! printf '%s\n' "$listing" | grep -q '\.1$'
}
check "the package holds the program, its compressed page, copyright and changelog" contents

if command -v lintian >/dev/null; then
    check "lintian -EvIL +pedantic reports no error and no warning" lintian_clean "$deb"
else
    skip "lintian reports no error and no warning: lintian is not installed"
fi

runs_unpacked() {
    "$root/usr/bin/connfilter" "$sample" "$work/rows" &&
        "$program" "$sample" "$work/expected" && cmp -s "$work/rows" "$work/expected" &&
        [ -s "$work/rows" ]
}
check "the unpacked program gives the rows of the sample" runs_unpacked

packaged_version() {
    [ -n "$package_version" ] &&
        [ "$("$root/usr/bin/connfilter" --version | head -n 1)" = "connfilter $package_version" ]
}
check "--version of the unpacked program is the package's version" packaged_version

opens_with_man() {
    local text warnings
    text=$(MANWIDTH=80 man --warnings -P cat -l "$root/usr/share/man/man1/connfilter.1.gz" \
        2>"$work/man-warnings") || return 1
    warnings=$(cat "$work/man-warnings")
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    printf '%s\n' "$text" | grep -q "connfilter - write the connection records of a text file"
}
if command -v man >/dev/null; then
    check "the installed page opens with man -l, no warning" opens_with_man
else
    skip "the installed page opens with man -l: man is not installed"
fi

changelog_version() {
    [ "$(gzip -dc "$root/usr/share/doc/connfilter/changelog.gz" | head -n 1)" = \
        "connfilter ($package_version) unstable; urgency=medium" ]
}
check "the changelog's newest entry is the package's version" changelog_version

# debian/control describes the package, and names the maintainer, who is
# also the author of the changelog's newest entry.
control_field() {
    awk -v field="$1" '$0 ~ "^" field ": " { sub("^" field ": ", ""); print; on = 1; next }
        on && /^ / { print; next } { on = 0 }' "$source_dir/debian/control"
}
maintainer=$(control_field Maintainer)
same_maintainer() {
    local field
    [ -n "$maintainer" ] || return 1
    for field in Maintainer Section Description; do
        [ "$(dpkg-deb -f "$deb" "$field")" = "$(control_field "$field")" ] ||
            { echo "$field differs from debian/control's"; return 1; }
    done
    gzip -dc "$root/usr/share/doc/connfilter/changelog.gz" | grep -m 1 '^ -- ' |
        grep -qF -- " -- $maintainer  " &&
        cmp -s <(gzip -dc "$root/usr/share/doc/connfilter/changelog.gz") \
            "$source_dir/debian/changelog"
}
check "the maintainer, description and changelog are those of debian/" same_maintainer

# gzip -9n: no name (flags, byte 3, zero), no time (bytes 4 to 7), best
# compression (byte 8 is 2).
reproducible_gzip() {
    local file
    for file in "$root/usr/share/man/man1/connfilter.1.gz" \
        "$root/usr/share/doc/connfilter/changelog.gz"; do
        [ "$(od -An -tx1 -N9 "$file" | tr -d ' ')" = 1f8b08000000000002 ] ||
            { echo "not made by gzip -9n: $file"; return 1; }
    done
}
check "the page and the changelog are compressed by gzip -9n" reproducible_gzip

# The last commit's time, or outside a git work tree the newest changelog
# entry's, dates every member of the package's archives.
if [ -z "$(git -C "$source_dir" rev-parse --show-prefix 2>/dev/null)" ] &&
    git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    epoch=$(git -C "$source_dir" log -1 --format=%ct)
else
    epoch=$(date -d "$(sed -n '/^ -- /{s/^ -- .*  //p;q}' "$source_dir/debian/changelog")" +%s)
fi
dated_by_sources() {
    local expected dates
    expected=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    dates=$( (dpkg-deb --fsys-tarfile "$deb" && dpkg-deb --ctrl-tarfile "$deb") |
        TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
    [ "$dates" = "$expected" ] || { echo "dated $dates, not $expected"; return 1; }
}
check "every packaged file is dated by the last commit, SOURCE_DATE_EPOCH unset" dated_by_sources

# The machine-readable format: its header, one paragraph for every file, and
# the license text of LICENSE, indented, with blank lines as " .".
machine_readable_copyright() {
    local copyright=$root/usr/share/doc/connfilter/copyright
    [ "$(head -n 1 "$copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
        grep -qx 'Files: \*' "$copyright" &&
        grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" &&
        grep -qx 'License: Expat' "$copyright" || return 1
    diff <(sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
        <(sed '1,/^Copyright (c) /d' "$source_dir/LICENSE" | sed '1{/^$/d}')
}
check "the copyright file is machine-readable and carries LICENSE" machine_readable_copyright

# Stripped as Debian's dh_strip strips: no symbol table, and none of the
# compilers' notes in .comment.
stripped() {
    local sections
    sections=$(readelf -SW "$1") || return 1
    [ -x "$1" ] && ! printf '%s\n' "$sections" | grep -Eq ' \.(symtab|comment|note) '
}
check "the packaged program is stripped, .comment too" stripped "$root/usr/bin/connfilter"

installs_stripped() {
    cmake --install "$build" --strip --prefix "$work/installed" >/dev/null || return 1
    stripped "$work/installed/bin/connfilter" &&
        test -f "$work/installed/share/man/man1/connfilter.1.gz" &&
        test -f "$work/installed/share/doc/connfilter/copyright"
}
check "cmake --install --strip installs the program stripped, the page compressed" \
    installs_stripped

# PIE, full RELRO (relocations bound at load, then made read-only), the
# stack protector and fortified calls.  Which calls the compiler can check
# depends on what it knows of the buffers: any __*_chk import will do.
hardened() {
    local packaged=$root/usr/bin/connfilter symbols
    symbols=$(readelf --dyn-syms -W "$packaged") || return 1
    readelf -h "$packaged" | grep -q 'Type: *DYN' &&
        readelf -d "$packaged" | grep -q 'FLAGS_1.*PIE' &&
        readelf -d "$packaged" | grep -q 'BIND_NOW' &&
        readelf -lW "$packaged" | grep -q 'GNU_RELRO' &&
        printf '%s\n' "$symbols" | grep -q ' UND __stack_chk_fail' &&
        printf '%s\n' "$symbols" | grep -Eq ' UND __[a-z0-9_]+_chk(@|$)'
}
if [ "$hardening" = hardened ]; then
    check "the packaged program is hardened: PIE, full RELRO, stack protector, fortify" hardened
fi

# CONNFILTER_HARDEN after a distribution's flags: each of its flags only
# where those do not choose already.  The program's compile line, as the
# configured tree exports it, for CXXFLAGS; the last word that names
# _FORTIFY_SOURCE and the stack protector's words must be EXPECTED's.
harden_keeps() {
    local cxxflags=$1 expected=$2 dir command
    dir=$work/flags/$((++flag_case))
    CXXFLAGS=$cxxflags cmake -S "$source_dir" -B "$dir" -DCONNFILTER_HARDEN=ON \
        -DBUILD_TESTING=OFF >"$dir.log" 2>&1 || { tail -n 20 "$dir.log"; return 1; }
    command=$(grep -E -- ' -o (src/)?CMakeFiles/connfilter\.dir/main\.cpp\.o ' \
        "$dir/compile_commands.json")
    [ "$(grep -oE -- '[^ ]*(_FORTIFY_SOURCE|stack-protector)[^ ]*' <<<"$command" |
        tr '\n' ' ')" = "$expected " ] || { echo "compiled with: ${command:-no compile line}"; return 1; }
}
mkdir -p "$work/flags"
flag_case=0
while IFS='|' read -r cxxflags expected; do
    check "CONNFILTER_HARDEN after CXXFLAGS='$cxxflags': $expected" harden_keeps "$cxxflags" "$expected"
done <<'CASES'
-O2|-D_FORTIFY_SOURCE=2 -fstack-protector-strong
-O2 -D_FORTIFY_SOURCE=3|-D_FORTIFY_SOURCE=3 -fstack-protector-strong
-O2 -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -fstack-protector-strong|-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -fstack-protector-strong
-O2 -U_FORTIFY_SOURCE -fno-stack-protector|-U_FORTIFY_SOURCE -fno-stack-protector
CASES

finish "package" || exit 1
if ((skipped)); then
    echo "package: $skipped skipped; install the missing tools to run every case"
    exit 77
fi

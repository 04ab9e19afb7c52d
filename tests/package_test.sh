#!/usr/bin/env bash
# The manual page renders without a warning and --help agrees with it;
# the RPM spec file's version and changelog agree with debian/changelog's;
# `cmake --install --strip` installs the program stripped, the page
# compressed, the license and the bash completion, and its manifest names
# every file it installed; CONNFILTER_HARDEN keeps the flags it is given.
# The packages have tests of their own (debian_package_test.sh,
# rpm_package_test.sh).
#
#   tests/package_test.sh BUILD-DIR PROGRAM SAMPLE hardened|plain
#
# A case whose tool (man, bash-completion) is missing is skipped,
# not passed: the script then exits 77, which ctest reports as a skipped test.
set -u
build=$1 program=$2 sample=$3 hardening=$4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"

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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version_lines() {
    local output
    output=$("$program" --version) || return 1
    [ -n "$version" ] && [ "$(printf '%s\n' "$output" | sed -n 1p)" = "connfilter $version" ] &&
        grep -q "\"connfilter $version\"" "$page" || return 1
    # The second line names a kernel of this build, and the page's KERNELS
    # section every kernel of every target and no other (as CMake lists them);
    # the license follows, as LICENSE names it.
    printf '%s\n' "$output" | sed -n 4p | grep -qx 'License: MIT .*' &&
        printf '%s\n' "$output" | sed -n '2s/^kernel: //p' | grep -qxFf "$build/kernels.txt" ||
        return 1
    [ "$(sed -n '/^\.SH KERNELS/,/^\.SH [^K]/s/^\.B \([^ ]*\)$/\1/p' "$page" | sort)" = \
        "$(sort "$build/kernels-every-target.txt")" ]
}
check "--version prints the project version, as the page's header does, and the kernel" \
    version_lines

# One version: the project's, the upstream part of debian/changelog's
# newest entry's, and the spec file's, whose newest %changelog entry is of
# its Version and Release, by the author and at the second of
# debian/changelog's newest entry.
versions_agree() {
    local rpm_spec=$source_dir/packaging/connfilter.spec changelog=$source_dir/debian/changelog
    local debian rpm_version release entry trailer author when
    debian=$(sed -n '1s/^connfilter (\([^)]*\)) .*/\1/p' "$changelog")
    rpm_version=$(sed -n 's/^Version: *//p' "$rpm_spec")
    release=$(sed -n 's/^Release: *\([0-9.]*\)%{?dist}$/\1/p' "$rpm_spec")
    entry=$(sed -n '/^%changelog$/,${/^\* /{p;q}}' "$rpm_spec")
    trailer=$(grep -m 1 '^ -- ' "$changelog")
    author=${trailer#' -- '} && author=${author%%  *}
    when=$(date -u -d "$(cut -d ' ' -f 2-7 <<<"$entry")" +%s) || return 1
    [ -n "$version" ] && [ "${debian%-*}" = "$version" ] && [ "$rpm_version" = "$version" ] &&
        [ -n "$release" ] && [ "$(cut -d ' ' -f 8- <<<"$entry")" = "$author - $version-$release" ] &&
        [ "$when" = "$(date -d "${trailer##*  }" +%s)" ] ||
        { printf 'debian/changelog: %s\nspec file: %s %s\n%s\n' "$debian" "$rpm_version" \
            "$release" "$entry"; return 1; }
}
if [ -f "$source_dir/debian/changelog" ]; then
    check "the RPM spec file's version and newest changelog entry agree with debian/changelog's" \
        versions_agree
else
    skip "the RPM spec file's version agrees with debian/changelog's: no debian/ (an upstream tarball)"
fi

# The generic install, as `cmake --install` makes it anywhere: into a
# directory of the test's, its manifest kept there and the build's own
# manifest, that of an install made before, as it was.
installed=$work/installed
manifest=$build/install_manifest.txt
install_generic() {
    local status=0
    [ ! -e "$manifest" ] || cp -p "$manifest" "$work/manifest.before" || return 1
    cmake --install "$build" --strip --prefix "$installed" >"$work/install.log" 2>&1 || status=1
    cp "$manifest" "$work/manifest" || status=1
    if [ -e "$work/manifest.before" ]; then
        cp -p "$work/manifest.before" "$manifest"
    else
        rm -f "$manifest"
    fi
    [ "$status" -eq 0 ] || { cat "$work/install.log"; return 1; }
}
check "cmake --install --strip installs into a directory of its own" install_generic

installs_its_files() {
    local listing
    listing=$(cd "$installed" && find . -type f | sort)
    [ "$listing" = "./bin/connfilter
./share/bash-completion/completions/connfilter
./share/licenses/connfilter/LICENSE
./share/man/man1/connfilter.1.gz" ] || { printf '%s\n' "$listing"; return 1; }
    cmp "$installed/share/licenses/connfilter/LICENSE" "$source_dir/LICENSE" &&
        [ "$(od -An -tx1 -N9 "$installed/share/man/man1/connfilter.1.gz" | tr -d ' ')" = \
            1f8b08000000000002 ] && cmp <(gzip -dc "$installed/share/man/man1/connfilter.1.gz") "$page"
}
check "it installs the program, the page compressed by gzip -9n, the license and the completion" \
    installs_its_files

# Stripped as Debian's dh_strip strips: no symbol table, and none of the
# compilers' notes in .comment.
stripped() {
    local sections
    sections=$(readelf -SW "$1") || return 1
    [ -x "$1" ] && ! printf '%s\n' "$sections" | grep -Eq ' \.(symtab|comment|note) '
}
check "the installed program is stripped, .comment too" stripped "$installed/bin/connfilter"

runs_installed() {
    "$installed/bin/connfilter" "$sample" "$work/rows" &&
        "$program" "$sample" "$work/expected" && cmp -s "$work/rows" "$work/expected" &&
        [ -s "$work/rows" ] &&
        [ "$("$installed/bin/connfilter" --version | head -n 1)" = "connfilter $version" ]
}
check "the installed program gives the rows of the sample and the project's version" runs_installed

opens_with_man() {
    local text warnings
    text=$(MANWIDTH=80 man --warnings -P cat -l "$installed/share/man/man1/connfilter.1.gz" \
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

# PIE, full RELRO (relocations bound at load, then made read-only), the
# stack protector and fortified calls.  Which calls the compiler can check
# depends on what it knows of the buffers: any __*_chk import will do.
hardened() {
    local symbols
    symbols=$(readelf --dyn-syms -W "$1") || return 1
    readelf -h "$1" | grep -q 'Type: *DYN' &&
        readelf -d "$1" | grep -q 'FLAGS_1.*PIE' &&
        readelf -d "$1" | grep -q 'BIND_NOW' &&
        readelf -lW "$1" | grep -q 'GNU_RELRO' &&
        printf '%s\n' "$symbols" | grep -q ' UND __stack_chk_fail' &&
        printf '%s\n' "$symbols" | grep -Eq ' UND __[a-z0-9_]+_chk(@|$)'
}
if [ "$hardening" = hardened ]; then
    check "the installed program is hardened: PIE, full RELRO, stack protector, fortify" \
        hardened "$installed/bin/connfilter"
fi

# bash-completion, as it loads the installed file when connfilter is first
# completed: the long options that --help lists.
completes_options() {
    local words
    words=$(PATH="$installed/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion &&
            source "$1/share/bash-completion/completions/connfilter" || exit 1
        function=$(complete -p connfilter | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        COMP_WORDS=(connfilter --) COMP_CWORD=1 COMP_LINE="connfilter --" COMP_POINT=13
        "$function" connfilter -- connfilter 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}"' bash "$installed") || return 1
    [ "$(sort <<<"$words")" = "--help
--jobs=
--version" ] || { echo "completed: $words"; return 1; }
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
    check "bash completes the installed program's long options" completes_options
else
    skip "bash completes the long options: bash-completion is not installed"
fi

# The manifest's files removed, as the README's uninstall command removes
# them, nothing that was installed is left.
uninstalls() {
    xargs -d '\n' rm -- <"$work/manifest" || return 1
    [ -z "$(find "$installed" -type f)" ] && [ -s "$work/manifest" ]
}
check "the install's manifest names every file it installed: removing them leaves none" uninstalls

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

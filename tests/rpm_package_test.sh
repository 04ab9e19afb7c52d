#!/usr/bin/env bash
# The RPM from its spec file, packaging/connfilter.spec, as an RPM
# distribution builds it: rpmbuild -ts finds the spec file in the upstream
# tarball of the sources as they are (packaging/source_tarball.cmake, of a
# copy), which holds no debian/, and makes the source RPM, and rpmbuild
# --rebuild the binary RPM from it, running the tests in %check: the
# generic build, its tests and its install, without debian/.  The program
# is compiled with the distribution's flags alone (here a stand-in for
# them, -D_FORTIFY_SOURCE=3 among them); the package holds the program, the
# page, the completion and the license as its license; its summary and
# changelog agree with debian/'s, and the newest entry dates it; rpmlint
# reports no error but the missing signature on either RPM or the spec
# file; and a second build, later, in another directory and under another
# umask, without the tests, gives the same binary RPM, byte for byte.  The
# source RPM and the first binary RPM are left in BUILD-DIR/rpm.  rpmbuild
# loads packaging/rpm-cmake-macros if it has no CMake macros of its own.
#
#   tests/rpm_package_test.sh BUILD-DIR PROGRAM SAMPLE
#
# Skipped (exit 77) without rpmbuild, rpm2cpio, cpio or rpmlint, and outside
# a git work tree.
set -u
build=$1 program=$2 sample=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/check.sh"
source "$(dirname "$0")/source_copy.sh"

for tool in rpmbuild rpm2cpio cpio rpmlint; do
    command -v "$tool" >/dev/null || { echo "skip - $tool is not installed"; exit 77; }
done
if ! is_git_work_tree "$source_dir"; then
    echo "skip - $source_dir is not a git work tree"
    exit 77
fi

version=$(sed -n 's/^Version: *//p' "$source_dir/packaging/connfilter.spec")
tarball=$work/connfilter-$version.tar.gz
write_tarball() {
    copy_sources "$source_dir" "$work/connfilter" &&
        cmake -DSOURCE_DIR="$work/connfilter" -DPREFIX="connfilter-$version" -DOUTPUT="$tarball" \
            -P "$source_dir/packaging/source_tarball.cmake" >"$work/tarball.log" 2>&1 ||
        { cat "$work/tarball.log"; return 1; }
    tar -tzf "$tarball" | grep -qx "connfilter-$version/packaging/connfilter.spec" &&
        ! tar -tzf "$tarball" | grep -q "^connfilter-$version/debian/"
}
check "the upstream tarball of the sources as they are holds the spec file and no debian/" \
    write_tarball

# As a build machine runs it: the flags from rpm's macros, here set to a
# distribution's, the date from the changelog.  Debian's rpm database knows
# no package, hence --nodeps.  Four jobs, for make and ctest.
optflags="-O2 -g -Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-strong"
macros=()
[ "$(rpmbuild --eval '%{?cmake_build:yes}')" = yes ] ||
    macros=(--load "$source_dir/packaging/rpm-cmake-macros")
rpm_build() {
    local topdir=$1
    shift
    mkdir -p "$topdir" &&
        env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u SOURCE_DATE_EPOCH \
            rpmbuild --nodeps "${macros[@]}" --define "_topdir $topdir" --define "_smp_build_ncpus 4" \
            --define "optflags $optflags" --define "build_ldflags -Wl,-z,relro -Wl,-z,now" \
            "$@" >"$topdir.log" 2>&1 || { tail -n 60 "$topdir.log"; return 1; }
}
source_package() {
    rpm_build "$work/source" -ts "$tarball"
}
check "rpmbuild -ts makes the source RPM from the tarball" source_package
srpm=$(ls "$work"/source/SRPMS/connfilter-*.src.rpm 2>/dev/null | head -n 1)
[ -n "$srpm" ] || { finish "rpm package"; exit 1; }

# The binary RPMs are built from the source RPM, as distributions build
# them: rpmbuild -ba would record in each the digest of the source RPM it
# makes on the way, which holds the build's directory.
first=$work/first/rpmbuild
second=$work/second/a-longer-directory-name/rpmbuild
first_build() {
    (umask 022 && rpm_build "$first" --rebuild "$srpm")
}
check "rpmbuild --rebuild under umask 022 builds the binary RPM" first_build
rpm=$(ls "$first"/RPMS/*/connfilter-*.rpm 2>/dev/null | head -n 1)
[ -n "$rpm" ] || { finish "rpm package"; exit 1; }

tests_ran() {
    grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$first.log" &&
        ! grep -Eq 'Test +#[0-9]+: (package|debian_package|rpm_package|cluster) ' \
            "$first.log"
}
check "%check ran the tests, but not those of packages or the cluster" tests_ran

# The distribution's flags alone, as given: the last -O theirs, no
# link-time optimization, and no hardening flag of the project's after
# theirs.
distribution_flags_alone() {
    local flags
    flags=$(grep -E -- ' -o CMakeFiles/connfilter\.dir/main\.cpp\.o ' "$first.log" | head -n 1)
    [[ $flags == *" $optflags "* && $flags != *"-flto"* ]] &&
        [ "$(grep -oE -- ' -O[0-9s]' <<<"$flags" | tail -n 1)" = " -O2" ] &&
        [ "$(grep -oE -- '[^ ]*(_FORTIFY_SOURCE|stack-protector)[^ ]*' <<<"$flags" | tr '\n' ' ')" = \
            "-Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-strong " ] ||
        { echo "compiled with: ${flags:-no compile line in the log}"; return 1; }
}
check "the program is compiled with the distribution's flags alone, -D_FORTIFY_SOURCE=3 kept" \
    distribution_flags_alone

# The files an RPM distribution expects, and a program that writes the
# rows the tested build writes.
query() {
    rpm -qp "$@" "$rpm" 2>/dev/null
}
holds_its_files() {
    local root=$work/root
    [ "$(query -l | grep -v '^/usr/lib/\.build-id')" = "/usr/bin/connfilter
/usr/share/bash-completion/completions/connfilter
/usr/share/doc/connfilter
/usr/share/doc/connfilter/README.md
/usr/share/licenses/connfilter
/usr/share/licenses/connfilter/LICENSE
/usr/share/man/man1/connfilter.1.gz" ] || { query -l; return 1; }
    [ "$(query -L)" = /usr/share/licenses/connfilter/LICENSE ] &&
        [ "$(query -d)" = "/usr/share/doc/connfilter/README.md
/usr/share/man/man1/connfilter.1.gz" ] || return 1
    mkdir "$root" && (cd "$root" && rpm2cpio "$rpm" | cpio -idm --quiet) &&
        cmp "$root/usr/share/licenses/connfilter/LICENSE" "$source_dir/LICENSE" &&
        cmp <("$root/usr/bin/connfilter" "$sample") <("$program" "$sample")
}
check "the RPM holds the program, the page, the completion, README.md and LICENSE as its license" \
    holds_its_files

# The summary and the description are debian/control's, and the newest
# changelog entry debian/changelog's, whose date dates the package and its
# files, as dpkg dates the .deb; no packager is named.
control_description() {
    sed -n '/^Description: /,/^[^ ]/{/^ /{s/^ //;s/^\.$//;p}}' "$source_dir/debian/control"
}
debian_metadata() {
    local trailer author epoch summary
    trailer=$(grep -m 1 '^ -- ' "$source_dir/debian/changelog")
    author=${trailer#' -- '} && author=${author%%  *}
    epoch=$(date -d "${trailer##*  }" +%s) || return 1
    summary=$(sed -n 's/^Description: //p' "$source_dir/debian/control")
    [ "$(query --qf '%{SUMMARY}')" = "${summary^}" ] &&
        [ "$(query --qf '%{DESCRIPTION}')" = "$(control_description)" ] &&
        [ "$(query --qf '%{PACKAGER}')" = "(none)" ] &&
        [ "$(query --qf '%{CHANGELOGNAME}')" = "$author - $(query --qf '%{VERSION}')-1" ] &&
        [ "$(query --qf '%{CHANGELOGTIME} %{BUILDTIME}')" = "$epoch $epoch" ] &&
        [ "$(query --qf '[%{FILEMTIMES}\n]' | sort -u)" = "$epoch" ] ||
        { query --qf '%{SUMMARY}\n%{PACKAGER}\n%{CHANGELOGNAME}\n%{CHANGELOGTIME} %{BUILDTIME}\n'
            return 1; }
}
check "the summary, description and changelog agree with debian/'s, whose newest entry dates every file" \
    debian_metadata

# With the project's settings (packaging/rpmlint.toml); an unsigned
# package is all rpmlint may call an error.  Warnings are shown in the log.
rpmlint_clean() {
    local report
    report=$(rpmlint -c "$source_dir/packaging/rpmlint.toml" "$rpm" "$srpm" \
        "$source_dir/packaging/connfilter.spec" 2>&1)
    printf '%s\n' "$report" | grep -E ': [EW]: ' | sed 's/^/# rpmlint: /'
    ! printf '%s\n' "$report" | grep ': E: ' | grep -v ': E: no-signature$'
}
check "rpmlint on both RPMs and the spec file reports no error but the missing signature" \
    rpmlint_clean

later_elsewhere() {
    (umask 077 && rpm_build "$second" --rebuild --without check "$srpm")
}
check "rpmbuild --rebuild --without check again, later, elsewhere, under umask 077" \
    later_elsewhere

same_bytes() {
    local other
    other=$second/RPMS/${rpm#"$first"/RPMS/}
    cmp "$rpm" "$other" ||
        { diff <(query --xml | grep -v base64) <(rpm -qp --xml "$other" | grep -v base64) | head -n 40
            return 1; }
}
check "the two builds give the same binary RPM, byte for byte" same_bytes

mkdir -p "$build/rpm" && cp "$srpm" "$rpm" "$build/rpm/"

finish "rpm package"

#!/usr/bin/env bash
# The RPM from its build recipe, as an RPM distribution builds it: the target
# rpm_sources writes the recipe and the git archive of the sources (here of a
# copy, its edits committed); rpmbuild -bs makes the source RPM and
# rpmbuild --rebuild the binary RPM from it, running the tests in %check;
# the package holds the program, the page, the license as its license and
# the changelog of debian/, dated by its newest entry; rpmlint reports no
# error but the missing signature; and a second build, later, in another
# directory and under another umask, without the tests, gives the same
# binary RPM, byte for byte.  The source RPM and the first binary RPM are
# left in BUILD-DIR/rpm.  RECIPE is the recipe's path in a build tree, its
# sources beside it (rpm_RECIPE of packaging/rpm_recipe.cmake).
#
#   tests/rpm_package_test.sh BUILD-DIR PROGRAM SAMPLE RECIPE
#
# Skipped (exit 77) without rpmbuild, rpm2cpio, cpio or rpmlint, and outside
# a git work tree.
set -u
build=$1 program=$2 sample=$3 recipe_in_build=$4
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

copy=$work/connfilter
recipe=$copy/build/rpm-sources/$recipe_in_build
sources=$(dirname "$recipe")
write_sources() {
    copy_sources "$source_dir" "$copy" && git -C "$copy" add --all &&
        git -C "$copy" -c user.name=connfilter -c user.email=connfilter@connfilter.invalid \
            commit --quiet --allow-empty --no-verify -m "The sources as tested" &&
        (cmake -S "$copy" -B "$copy/build/rpm-sources" -DBUILD_TESTING=OFF &&
            cmake --build "$copy/build/rpm-sources" --target rpm_sources) >"$work/sources.log" 2>&1 ||
        { cat "$work/sources.log"; return 1; }
}
check "the target rpm_sources writes the build recipe and the sources' git archive" write_sources

# As a build machine runs it: the flags from rpm's macros, the date from
# the changelog.  Debian's rpm database knows no package, hence --nodeps.
# Four jobs, for make and ctest.
rpm_build() {
    local topdir=$1
    shift
    mkdir -p "$topdir" &&
        env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u SOURCE_DATE_EPOCH \
            rpmbuild --nodeps --define "_topdir $topdir" --define "_smp_build_ncpus 4" \
            "$@" >"$topdir.log" 2>&1 || { tail -n 60 "$topdir.log"; return 1; }
}
source_package() {
    rpm_build "$work/source" --define "_sourcedir $sources" -bs "$recipe"
}
check "rpmbuild -bs makes the source RPM" source_package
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
        ! grep -Eq 'Test +#[0-9]+: (package|reproducible|debian_package|rpm_package|cluster) ' \
            "$first.log"
}
check "%check ran the tests, but not those of packages or the cluster" tests_ran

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

# The summary is debian/control's, the changelog debian/changelog's, whose
# newest entry dates the package and its files, as dpkg dates the .deb.
debian_metadata() {
    local trailer author epoch summary
    trailer=$(grep -m 1 '^ -- ' "$source_dir/debian/changelog")
    author=${trailer#' -- '} && author=${author%%  *}
    epoch=$(date -d "${trailer##*  }" +%s) || return 1
    summary=$(sed -n 's/^Description: //p' "$source_dir/debian/control")
    [ "$(query --qf '%{SUMMARY}')" = "${summary^}" ] &&
        [ "$(query --qf '%{PACKAGER}')" = "$author" ] &&
        [ "$(query --qf '%{CHANGELOGNAME}')" = "$author - $(query --qf '%{VERSION}')-1" ] &&
        [ "$(query --qf '%{CHANGELOGTIME} %{BUILDTIME}')" = "$epoch $epoch" ] &&
        [ "$(query --qf '[%{FILEMTIMES}\n]' | sort -u)" = "$epoch" ] ||
        { query --qf '%{SUMMARY}\n%{CHANGELOGNAME}\n%{CHANGELOGTIME} %{BUILDTIME}\n'; return 1; }
}
check "the summary, packager and changelog are debian/'s, whose newest entry dates every file" \
    debian_metadata

# With the project's settings (packaging/rpmlint.toml); an unsigned
# package is all rpmlint may call an error.  Warnings are shown in the log.
rpmlint_clean() {
    local report
    report=$(rpmlint -c "$source_dir/packaging/rpmlint.toml" "$rpm" "$srpm" 2>&1)
    printf '%s\n' "$report" | grep -E ': [EW]: ' | sed 's/^/# rpmlint: /'
    ! printf '%s\n' "$report" | grep ': E: ' | grep -v ': E: no-signature$'
}
check "rpmlint on both RPMs reports no error but the missing signature" rpmlint_clean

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

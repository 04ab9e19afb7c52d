# Sourced by the package tests: `lintian_clean FILE` runs every tag lintian
# knows, experimental and pedantic ones too, on a package or a .changes;
# errors and warnings fail, the rest is shown in the log.  Two infos fail as
# well: the hardening flags and the stripped .comment are the package's to
# get right.  Needs $work, the test's scratch directory.
lintian_clean() {
    local report
    report=$(lintian -EvIL +pedantic --fail-on error,warning "$1" 2>"$work/lintian-errors") ||
        { printf '%s\n' "$report"; cat "$work/lintian-errors"; return 1; }
    printf '%s\n' "$report" | sed '/^$/d; /^N: /d; s/^/# lintian: /'
    ! printf '%s\n' "$report" | grep -E ' (hardening-[a-z-]+|binary-has-unneeded-section)( |$)'
}

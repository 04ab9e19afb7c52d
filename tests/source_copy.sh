# Sourced by the tests that build the project afresh elsewhere.
#
# `copy_sources SOURCE DEST` makes DEST a clone of SOURCE's git history that
# holds SOURCE's files as they are, edits not yet committed included, and
# none of the files git ignores (build trees).  Its last commit is SOURCE's.
copy_sources() {
    local source=$1 dest=$2 file
    git clone --quiet --shared --no-checkout "$source" "$dest" || return 1
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            [ -e "$source/$file" ] && printf '%s\0' "$file"
        done |
        tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf - || return 1
    git -C "$dest" reset --quiet
}

# Succeeds when SOURCE is the top of a git work tree.
is_git_work_tree() {
    git -C "$1" rev-parse --git-dir >/dev/null 2>&1 &&
        [ -z "$(git -C "$1" rev-parse --show-prefix)" ]
}

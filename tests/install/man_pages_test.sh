#!/bin/sh
# Renders the built man pages as man does and checks their sections, and that
# each option named here is a tag of its own, its text below it: an entry
# such as "--host ENDPOINT the host's ..." on one line is a page help2man
# misread.
#
#   man_pages_test.sh MAN_DIR
set -eu
man_dir=$1
fail() {
    echo "man pages: $*" >&2
    exit 1
}

# check PAGE TAG...
check() {
    page="$man_dir/$1.1"
    shift
    [ -s "$page" ] || fail "no $page"
    text=$(MANWIDTH=80 man -l -P cat -E ascii "$page" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        printf '%s\n' "$text" | grep -qx "$section" || fail "$page has no $section section"
    done
    for tag in "$@"; do
        printf '%s\n' "$text" | grep -qx "       $tag" || fail "$page has no entry tagged '$tag' alone:
$(printf '%s\n' "$text" | grep -F -- "$tag")"
    done
}
check vantu-host "--plugin PATH" "--profile FILE" "--trace FILE"
check vantu-app "--name NAME" "--host ENDPOINT" "--timeout MS"
echo "man pages: sections and option entries as they should be"

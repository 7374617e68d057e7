#!/bin/bash
# A man page renders without a warning, and documents every option of its
# program's usage text (or of another text that names options, such as a
# table of the README).
#   man_page_test.sh PAGE HEADING_PATTERN USAGE_COMMAND...
# Options matching HEADING_PATTERN (an extended regular expression) are the
# program's own and must each head an item of the page; the other options of
# the usage text must at least be named in it. USAGE_COMMAND prints the usage
# text on standard output or standard error, whatever its exit status.
set -euo pipefail
page=$1 heading=$2
shift 2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# shellcheck source=tests/install/usage_options.sh
source "$(dirname "$0")/usage_options.sh"

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man could not render $page"
[ -z "$warnings" ] || fail "man warns about $page: $warnings"
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff could not read $page"
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"

# Plain text, also where man finds no col(1) to take out the overstriking.
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed 's/.\x08//g')

usage=$("$@" 2>&1 || true)
mapfile -t options < <(usage_options "$usage")
[ "${#options[@]}" -gt 0 ] || fail "no option found in the usage text of $*: $usage"

for option in "${options[@]}"; do
  if grep -qE -- "$heading" <<<"$option"; then
    # An item heading: indented once, beginning with an option ("-rate kBps, -lb kBps").
    grep -E '^ {7}-' <<<"$text" | grep -qE -- "(^|[ ,])$option([ ,=]|\$)" || fail "no item for $option in $page"
  else
    grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" <<<"$text" || fail "$option not named in $page"
  fi
done

[ "$failed" -eq 0 ] && echo "$page: renders cleanly, ${#options[@]} options documented"
exit "$failed"

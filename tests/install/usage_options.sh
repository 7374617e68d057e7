# shellcheck shell=bash
# Sourced by the tests of this folder: usage_options TEXT prints, one a line,
# the options a usage text names. An option is a word of one or two dashes
# and a letter or digit that does not continue another word ("rate-distortion").
usage_options() {
  grep -oE '(^|[^[:alnum:]-])--?[[:alnum:]][[:alnum:]-]*' <<<"$1" | sed -E 's/^[^-]+//' | sort -u
}

#!/bin/bash
# quarvel's bash completion: options after a dash (every option of the usage
# text and of the README's quarvel section among them), file names for the
# names and for -p and -w, nothing for a number.
#   completion_test.sh COMPLETION_FILE QUARVEL README
set -euo pipefail
completion=$1 quarvel=$2 readme=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# shellcheck source=tests/install/usage_options.sh
source "$(dirname "$0")/usage_options.sh"

# shellcheck source=/dev/null
source "$completion"
spec=$(complete -p quarvel) || { echo "FAIL: $completion registers no completion for quarvel" >&2; exit 1; }
function=$(sed -E 's/.*-F ([^ ]+).*/\1/' <<<"$spec")

# Completes the last word of the command line given, as bash does on Tab; the
# offers land in `offers`, one a line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  # Outside a real completion compopt fails; bash ignores the function's status.
  "$function" quarvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || true
  offers=$(printf '%s\n' "${COMPREPLY[@]}")
}
offered() { grep -qxF -- "$1" <<<"$offers"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir palettes
touch intro.avi intro.mve intro.pal 'two words.pal' music.ogg

complete_line quarvel -r
offered -rate || fail "'quarvel -r' offers no -rate: $offers"
! grep -qv '^-r' <<<"$offers" || fail "'quarvel -r' offers more than -r options: $offers"
complete_line quarvel -RA
offered -rate || fail "'quarvel -RA' offers no -rate (options ignore case): $offers"

# Names: the option's value as file or folder name, spaces kept whole.
while read -r expected words; do
  read -r -a line <<<"$words"
  complete_line "${line[@]}" ""
  for name in ${expected//,/ }; do
    offered "${name//+/ }" || fail "'${line[*]} ' offers no ${name//+/ }: $offers"
  done
done <<'CASES'
intro.pal,two+words.pal,palettes  quarvel intro.avi -p
intro.pal,palettes                quarvel intro.avi -P
music.ogg,intro.avi               quarvel intro.avi -w
intro.avi,music.ogg               quarvel
intro.mve,intro.avi               quarvel intro.avi
CASES
complete_line quarvel intro.avi -p t
[ "$offers" = "two words.pal" ] || fail "'quarvel intro.avi -p t' offers $offers"

for option in -rate -lb -size -lf -start -end -len; do
  complete_line quarvel intro.avi "$option" ""
  [ -z "$offers" ] || fail "'quarvel $option ' offers names for a number: $offers"
done

complete_line quarvel -
all=$offers
usage=$("$quarvel" 2>&1 || true)
# The README's table of options and its examples.
usage+=$'\n'$(sed -n '/^## quarvel$/,/^## /{/^| `-/p;/^    quarvel /p}' "$readme")
mapfile -t options < <(usage_options "$usage")
[ "${#options[@]}" -gt 0 ] || fail "no option found in quarvel's usage text and the README: $usage"
for option in "${options[@]}"; do
  grep -qxF -- "$option" <<<"$all" || fail "'quarvel -' does not offer $option"
done

[ "$failed" -eq 0 ] && echo "completion offers all ${#options[@]} options of the usage text and the README"
exit "$failed"

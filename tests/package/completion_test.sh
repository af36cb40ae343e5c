#!/usr/bin/env bash
# Runs the bash completion of tvx against the built tvx on a machine with drives C: and E:.
# usage: completion_test.sh TVX      (exit status 77: skipped)
tvx=$(realpath "${1:?usage: completion_test.sh TVX}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[[ -r /usr/share/bash-completion/bash_completion ]] || { echo "skipped: no bash-completion"; exit 77; }
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1091
source "$source_dir/resources/completion/tvx"

work=$(mktemp -d "${TMPDIR:-/tmp}/tornavex-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/e" "$work/registry"
printf '[Drives]\nC=fixed,%s/c\nE=removable,%s/e\n[Registry]\nMachine=%s/registry/m.db\nUser=%s/registry/u.db\n' \
  "$work" "$work" "$work" "$work" >"$work/host.ini"
export TORNAVEX_HOST=$work/host.ini
cd "$work" || exit 1

failures=0
# complete LINE: the completions of the last word of LINE (an empty last word when LINE ends
# with a blank), sorted and joined by blanks.
complete_line() {
  local line=$tvx${1#tvx}
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tvx tvx "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}
expect() {
  local line=$1 wanted=$2 got
  got=$(complete_line "$line")
  if [[ " $got " != *" $wanted "* ]]; then
    echo "FAIL: '$line' completes to '$got', which lacks '$wanted'"
    failures=$((failures + 1))
  fi
}
expect_exactly() {
  local line=$1 wanted=$2 got
  got=$(complete_line "$line")
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: '$line' completes to '$got', not '$wanted'"
    failures=$((failures + 1))
  fi
}

expect_exactly "tvx sc" "scan scanfile"
expect "tvx " "watch"
expect "tvx " "clean-drive"
expect_exactly "tvx help wa" "walk watch"
expect_exactly "tvx watch --c" "--choice"
expect "tvx watch --" "--journal"
expect_exactly "tvx watch --choice " "1 2 3"
expect_exactly "tvx scan --re" "--removable"
expect_exactly "tvx password " "check clear set"
expect_exactly "tvx reg " "add delete export import query"
expect_exactly "tvx def " "get keys names"
expect_exactly "tvx usb-policy --storage " "off on"
expect "tvx clean-drive " "E:"
expect "tvx recover " "C:"
expect "tvx unimmunize --drive " "E:"
exit $((failures > 0))

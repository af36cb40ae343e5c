#!/usr/bin/env bash
# Checks the man pages against the built tvx: every verb and every option its help names is in
# tvx(1), and both pages render without a warning.
# usage: man_test.sh TVX      (exit status 77: skipped)
tvx=$(realpath "${1:?usage: man_test.sh TVX}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
page=$source_dir/docs/man/tvx.1
command -v groff >/dev/null || { echo "skipped: groff is missing"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for file in "$page" "$source_dir/docs/man/tornavex.1"; do
  warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1)
  [[ -z $warnings ]] || fail "$(basename "$file") renders with warnings: $warnings"
done

text=$(sed 's/\\-/-/g; s/\\e/\\/g' "$page")
for verb in $("$tvx" help | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p'); do
  [[ $text == *"\\fBtvx $verb "* || $text == *"\\fBtvx $verb\\fR"* ]] ||
    fail "tvx.1 does not describe the verb $verb"
  for option in $("$tvx" help "$verb" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [[ $text == *"$option"* ]] || fail "tvx.1 does not name $option of tvx $verb"
  done
done
exit $((failures > 0))

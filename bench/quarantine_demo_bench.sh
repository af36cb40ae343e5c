#!/usr/bin/env bash
# The sample drive's clean (`tvx scan --removable` over the drive scripts/make-demo-drive
# builds) with the quarantine keeping what it removes, and with no store to keep it in (a plain
# file stands where the store's folder would be, so every removal is "removed, not kept"), side
# by side. Prints the median wall time of each over R runs and their ratio.
#
# usage: bench/quarantine_demo_bench.sh [BUILD_DIR] [--runs R]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=9
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
tvx=$PWD/$build/bin/tvx
[[ -x $tvx ]] || { echo "quarantine_demo_bench: $tvx is not built" >&2; exit 2; }

work=$(mktemp -d /var/tmp/tvx-quarantine-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/Windows/System32" "$work/c/Temp" "$work/registry"
chmod 700 "$work/c/Temp"
cat >"$work/host.ini" <<HOST
[Drives]
C=fixed,$work/c
E=removable,$work/e
[Folders]
Temp=C:\\Temp
[Registry]
Machine=$work/registry/machine.db
User=$work/registry/user.db
HOST
export TORNAVEX_HOST="$work/host.ini"
"$tvx" prepare >/dev/null

# One clean of a freshly built sample drive; prints its wall time in milliseconds.
clean_once() {
  rm -rf "$work/e" && mkdir -p "$work/e"
  scripts/make-demo-drive "$work/e" "$build" >/dev/null
  local start end
  start=$(date +%s%N)
  "$tvx" scan --removable >/dev/null || [[ $? == 1 ]]
  end=$(date +%s%N)
  [[ ! -e "$work/e/Photos.exe" ]] || { echo "the clean left Photos.exe" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

store=$(dirname "$work/registry/machine.db")/quarantine
[[ $(id -u) == 0 ]] || store=$(dirname "$work/registry/user.db")/quarantine
with=() without=()
for ((i = 0; i < runs; ++i)); do
  rm -rf "$store" && with+=("$(clean_once)")
  rm -rf "$store" && touch "$store" && without+=("$(clean_once)")
done
rm -f "$store"
kept=$(printf '%s\n' "${with[@]}" | median)
unkept=$(printf '%s\n' "${without[@]}" | median)
printf 'sample drive clean, median of %d runs\n' "$runs"
printf '  with the quarantine     %6d ms\n' "$kept"
printf '  without a store         %6d ms\n' "$unkept"
awk -v a="$kept" -v b="$unkept" 'BEGIN { if (b > 0) printf "  ratio                   %6.2f\n", a / b }'

#!/usr/bin/env bash
# Device arrival: the arrival latency benchmark (bench/arrival_bench, a folder drive and, as
# root, a real mount), then the CPU time `tvx watch` uses while it waits for one minute with
# nothing arriving (measured between 10 s after its start, once the engine is loaded, and 70 s).
#
# usage: bench/arrival_bench.sh [BUILD_DIR] [--idle SECONDS]
#   BUILD_DIR  the build tree holding bin/tvx, bench/arrival_bench and the data files (default: build)
#   --idle     how long the idle watch is measured (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
idle=60
while [[ $# -gt 0 ]]; do
  case $1 in
    --idle) idle=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

[[ -x $build/bench/arrival_bench && -x $build/bin/tvx ]] || {
  echo "arrival_bench.sh: build $build first (scripts/build $build)" >&2
  exit 2
}

"$build/bench/arrival_bench"

work=$(mktemp -d /var/tmp/tvx-watch-idle-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drives/C/Temp" "$work/drives/C/Windows/System32" "$work/drives/media" "$work/reg"
cat >"$work/host.ini" <<EOF
[Drives]
C=fixed,$work/drives/C
E=removable,$work/drives/media/E
F=removable,$work/drives/media/F,mount
[Folders]
Windows=C:\\Windows
System=C:\\Windows\\System32
Temp=C:\\Temp
[Registry]
Machine=$work/reg/machine.db
User=$work/reg/user.db
EOF

cpu_seconds() {  # user + system time of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/stat"
}

TORNAVEX_HOST=$work/host.ini XDG_CONFIG_HOME=$work/xdg "$build/bin/tvx" watch </dev/null \
  >"$work/out" 2>"$work/err" &
pid=$!
sleep 10
kill -0 "$pid" 2>/dev/null || { echo "tvx watch ended early:"; cat "$work/err"; exit 1; }
before=$(cpu_seconds "$pid")
sleep "$idle"
after=$(cpu_seconds "$pid")
kill -INT "$pid"
wait "$pid" || true
echo "tvx watch idle for ${idle} s: $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }') s CPU (target under 0.1 s)"

#!/usr/bin/env bash
# The cost of the checks of threats to the Linux desktop within the removable-drive scan: the
# scan as the manual scan runs it (bench/drive_scan_bench, which includes the checks) and the
# checks alone, over the generated drive of bench/drive_scan_bench.sh with a few launchers,
# links and auto-start files added. Prints both median times and the checks' share (the aim is
# at most 5 %).
#
# usage: bench/linux_rules_bench.sh [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM]
#   BUILD_DIR  the build tree holding bin/tvx, bench/drive_scan_bench and the data files
#   --files N  files on the generated drive (default 20000)
#   --runs R   runs of each measurement (default 3)
#   --fixture  the make_pe_fixture program (default: found in BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

bench_parse_args 12 20000 "$@"
bench_require linux_rules_bench "$build"
[[ -x $build/bench/drive_scan_bench ]] || {
  echo "linux_rules_bench: $build/bench/drive_scan_bench not built" >&2
  exit 2
}
[[ -n $fixture ]] || fixture=$(bench_find_fixture "$build")
bench_setup "$build" "$fixture" "$build/bench/drive_scan_bench"
bench_make_drive "$files"
# What the checks look into: launchers (one dressed as a folder), a .directory, links.
mkdir -p "$work/e/apps" "$work/e/.Photos"
printf '[Desktop Entry]\nType=Application\nName=Editor\nExec=gedit %%U\n' >"$work/e/apps/editor.desktop"
printf '[Desktop Entry]\nType=Application\nIcon=folder\nExec=sh -c "echo hi"\n' >"$work/e/Photos.desktop"
printf '[Desktop Entry]\nIcon=folder-blue\n' >"$work/e/apps/.directory"
ln -s apps "$work/e/programs"
export XDG_CONFIG_HOME=$work/xdg
mkdir -p "$XDG_CONFIG_HOME"
printf '[Scan]\r\nVerdictCache=0\r\n' >"$work/prog/UserSettings.ini"

json=$work/bench.json
"$work/prog/drive_scan_bench" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null 2>&1
python3 - "$json" "$(find "$work/e" | wc -l)" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {b["run_name"]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
scan, checks = median["BM_ScanRemovableDrives/iterations:1/real_time"], median["BM_LinuxDesktopChecks/real_time"]
print(f"entries on the drive:         {sys.argv[2]}")
print(f"removable-drive scan:         {scan:9.1f} ms (median)")
print(f"Linux desktop checks alone:   {checks:9.1f} ms (median)")
print(f"share of the scan:            {100 * checks / scan:9.1f} %")
PY

#!/usr/bin/env bash
# The scan of the removable drives (ScanRemovableDrives: the walk with sub-folders, engine on the
# worm file types below 8 MiB, folder-icon test on every program, then the autorun clean and the
# removal of what was found) over a generated drive, against `clamscan -r` with the same
# decrypted signature folder on the same tree, side by side in one run. The drive carries a
# suspicious Autorun.inf and a few infected files; they are put back after every scan. Prints the
# median wall time, files per second and peak memory of each, and the ratio of wall times.
#
# usage: bench/drive_scan_bench.sh [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM]
#   BUILD_DIR  the build tree holding bin/tvx, bench/drive_scan_bench and the encrypted data
#              files (default: build)
#   --files N  files on the generated drive (default 20000)
#   --runs R   runs of each program (default 3)
#   --fixture  the make_pe_fixture program (default: found in BUILD_DIR), for programs with and
#              without a folder icon
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

bench_parse_args 16 20000 "$@"

bench_require drive_scan_bench "$build"
program=$build/bench/drive_scan_bench
[[ -x $program ]] || { echo "drive_scan_bench: $program not built (Google Benchmark)" >&2; exit 2; }
[[ -n $fixture ]] || fixture=$(bench_find_fixture "$build")
bench_setup "$build" "$fixture" "$program"
bench_make_drive "$files"
printf '[autorun]\r\nshellexecute=Autorun.exe\r\n' >"$work/e/Autorun.inf"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$work/e/Autorun.exe"
printf 'Autorun.inf\nAutorun.exe\n' >>"$work/infected"
(cd "$work/e" && tar cf "$work/infected.tar" -T "$work/infected")
count=$(find "$work/e" -type f | wc -l)

scan_runs=()
clam_runs=()
for ((i = 0; i < runs; ++i)); do
  scan_runs+=("$(bench_measure "$work/prog/drive_scan_bench" --benchmark_format=console)")
  grep -v '^ *$' "$work/out" | grep -v -e '^-' -e '^Benchmark' -e '^BM_' >"$work/scan.out" || true
  tar xf "$work/infected.tar" -C "$work/e"  # the scan removed them: the next run sees them again
  clam_runs+=("$(bench_measure clamscan -r --no-summary --infected -d "$sigdir" "$work/e")")
  cp "$work/out" "$work/clam.out"
done

echo "ScanRemovableDrives : removed $(wc -l <"$work/scan.out")"
sed 's/^/    /' "$work/scan.out"
echo "clamscan -r         : found $(wc -l <"$work/clam.out")"
sed "s|^$work/e|    E:|" "$work/clam.out"
bench_compare "$count" tvx-scan "${scan_runs[@]}" -- "${clam_runs[@]}"

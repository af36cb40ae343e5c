#!/usr/bin/env bash
# The drive walk over a generated removable drive: `tvx walk E:\ -r` (engine on the worm file
# types below 8 MiB, folder-icon test on every program) against `clamscan -r` with the same
# decrypted signature folder on the same tree, side by side in one run. Prints the median wall
# time, files per second and peak memory of each, and the ratio of wall times (tvx / clamscan).
#
# usage: bench/walk_bench.sh [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM]
#   BUILD_DIR  the build tree holding bin/tvx and the encrypted data files (default: build)
#   --files N  files on the generated drive (default 20000)
#   --runs R   runs of each program (default 3)
#   --fixture  the make_pe_fixture program (tests/support/tools; default: found in BUILD_DIR),
#              for real programs with and without a folder icon; without it the programs on
#              the drive are MZ-headed filler.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

bench_parse_args 14 20000 "$@"

bench_require walk_bench "$build"
[[ -n $fixture ]] || fixture=$(bench_find_fixture "$build")
bench_setup "$build" "$fixture"
bench_make_drive "$files"
count=$(find "$work/e" -type f | wc -l)

tvx_runs=()
clam_runs=()
for ((i = 0; i < runs; ++i)); do
  tvx_runs+=("$(bench_measure "$work/prog/tvx" walk 'E:\' -r)")
  cp "$work/out" "$work/tvx.out"
  clam_runs+=("$(bench_measure clamscan -r --no-summary --infected -d "$sigdir" "$work/e")")
  cp "$work/out" "$work/clam.out"
done

echo "tvx walk -r : found $(wc -l <"$work/tvx.out")"
sed 's/^/    /' "$work/tvx.out"
echo "clamscan -r : found $(wc -l <"$work/clam.out")"
sed "s|^$work/e|    E:|" "$work/clam.out"
bench_compare "$count" tvx "${tvx_runs[@]}" -- "${clam_runs[@]}"

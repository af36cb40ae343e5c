#!/usr/bin/env bash
# The run history's cost: the manual scan of a generated removable drive (20,000 files, 1,000 of
# them infected and removed) with the history recorded against the same scan unrecorded (the
# history's place taken by a folder, so that it cannot be opened), each run on a fresh copy of
# the drive; then `tvx history` over a history of 10,000 runs. Prints the median wall times and
# the recording's share of the scan.
#
# usage: bench/history_bench.sh [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM]
#   BUILD_DIR  the build tree holding bin/tvx and the encrypted data files (default: build)
#   --files N  files on the generated drive (default 20000), of which 1,000 more are infected
#   --runs R   runs of each kind (default 3)
#   --fixture  the make_pe_fixture program (tests/support/tools; default: found in BUILD_DIR)
# Needs root for the process namespace the scans run in (they clean, and must not reach the
# machine's own programs).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

bench_parse_args 14 20000 "$@"
[[ -x $build/bin/tvx && -f $build/bin/kernel.dll ]] || {
  echo "history_bench: $build/bin has no tvx or no data files" >&2
  exit 2
}
[[ -n $fixture ]] || fixture=$(bench_find_fixture "$build")
bench_setup "$build" "$fixture"
bench_make_drive "$files"
python3 - "$work/e" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(30)
folders = [d for d, _, _ in os.walk(root)]
eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
for i in range(1000):
    with open(os.path.join(rng.choice(folders), "infected%04d.com" % i), "wb") as out:
        out.write(eicar)
EOF
cp -a "$work/e" "$work/template"
history=$work/reg/history.db

# scan_once on|off: one scan of a fresh copy of the drive; prints its wall time and the CPU time
# (user and system) of tvx, which a busy machine disturbs less.
scan_once() {
  rm -rf "$work/e" "$work/reg/quarantine" "$work/reg/undo-journal" "$history" "$history"-*
  cp -a "$work/template" "$work/e"
  [[ $1 == off ]] && mkdir "$history"
  /usr/bin/time -f "%e %U %S" -o "$work/time" unshare --pid --fork --mount-proc \
    "$work/prog/tvx" scan --removable >/dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
  rmdir "$history" 2>/dev/null || true
}

scan_once on >/dev/null  # the verdict cache learns the drive: every later run starts alike
on=()
off=()
for ((i = 0; i < runs; ++i)); do
  off+=("$(scan_once off)")
  on+=("$(scan_once on)")
done
findings=$(sqlite3 "$history" "SELECT count(*) FROM findings")
echo "scan --removable, $findings findings recorded in the last run (wall s, CPU s per run)"
for kind in wall cpu; do
  field=$([[ $kind == wall ]] && echo 1 || echo 2)
  with=$(printf '%s\n' "${on[@]}" | cut -d' ' -f"$field" | bench_median)
  without=$(printf '%s\n' "${off[@]}" | cut -d' ' -f"$field" | bench_median)
  printf '  %-4s unrecorded %7.2f s, recorded %7.2f s: recording adds %.1f %%\n' "$kind" \
    "$without" "$with" "$(echo "($with - $without) * 100 / $without" | bc -l)"
done
printf '  runs unrecorded: %s\n  runs recorded:   %s\n' "${off[*]/%/;}" "${on[*]/%/;}"

# A history of 10,000 runs of a station: one drive and three findings each.
python3 - "$history" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
with db:
    for i in range(10000):
        cur = db.execute(
            "INSERT INTO runs(started, ended, end_state, kind, user, pid, process_start, program,"
            " definitions, engine, digest, examined) VALUES(?, ?, 'finished', 'station', 'root',"
            " 1, 1, '0.1.0', '20261201', '1.4.2', 'ab', 200)", (1700000000 + i * 60, 1700000030 + i * 60))
        run = cur.lastrowid
        db.execute("INSERT INTO drives VALUES(?, 'E', '/media/e', 'STICK', 'vfat', ?, 'V', 'M', 8)",
                   (run, "%04X-%04X" % (i % 500, i)))
        for f in range(3):
            db.execute("INSERT INTO findings(run, path, threat, rule, location, action, outcome,"
                       " note, quarantine) VALUES(?, ?, 'Worm', 'drive scan', 'removable',"
                       " 'removed', 'done', '', 'q')", (run, "E:\\w%d.vbs" % f))
EOF
runs_total=$(sqlite3 "$history" "SELECT count(*) FROM runs")
# timed COMMAND...: "wall_seconds cpu_seconds" of one run; its output in $work/out.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  tail -n 1 "$work/time" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}
list=()
for ((i = 0; i < 5; ++i)); do list+=("$(timed "$work/prog/tvx" history)"); done
lines=$(wc -l <"$work/out")
drive=()
for ((i = 0; i < 5; ++i)); do drive+=("$(timed "$work/prog/tvx" history --drive 0001-0001)"); done
start=()
for ((i = 0; i < 5; ++i)); do start+=("$(timed "$work/prog/tvx" drives)"); done
echo "tvx history over $runs_total runs ($lines lines), median wall s / CPU s"
for row in "whole list:list" "--drive UUID:drive" "(tvx drives, the start alone):start"; do
  IFS=: read -r label name <<<"$row"
  declare -n runs_of=$name
  printf '  %-32s %6.3f / %5.2f\n' "$label" \
    "$(printf '%s\n' "${runs_of[@]}" | cut -d' ' -f1 | bench_median)" \
    "$(printf '%s\n' "${runs_of[@]}" | cut -d' ' -f2 | bench_median)"
done

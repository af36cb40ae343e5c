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

# scan_once on|off: one scan of a fresh copy of the drive; prints its wall time.
scan_once() {
  rm -rf "$work/e" "$work/reg/quarantine" "$work/reg/undo-journal" "$history" "$history"-*
  cp -a "$work/template" "$work/e"
  [[ $1 == off ]] && mkdir "$history"
  bench_measure unshare --pid --fork --mount-proc "$work/prog/tvx" scan --removable | cut -d' ' -f1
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
with=$(printf '%s\n' "${on[@]}" | bench_median)
without=$(printf '%s\n' "${off[@]}" | bench_median)
echo "scan --removable, $findings findings recorded in the last run"
printf '  unrecorded  %6.2f s   (runs: %s)\n' "$without" "${off[*]}"
printf '  recorded    %6.2f s   (runs: %s)\n' "$with" "${on[*]}"
printf '  recording adds %.1f %%\n' "$(echo "($with - $without) * 100 / $without" | bc -l)"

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
list=()
for ((i = 0; i < 5; ++i)); do list+=("$(bench_measure "$work/prog/tvx" history | cut -d' ' -f1)"); done
lines=$(wc -l <"$work/out")
drive=()
for ((i = 0; i < 5; ++i)); do
  drive+=("$(bench_measure "$work/prog/tvx" history --drive 0001-0001 | cut -d' ' -f1)")
done
echo "tvx history over $runs_total runs ($lines lines)"
printf '  whole list       %6.3f s   (runs: %s)\n' "$(printf '%s\n' "${list[@]}" | bench_median)" "${list[*]}"
printf '  --drive UUID     %6.3f s   (runs: %s)\n' "$(printf '%s\n' "${drive[@]}" | bench_median)" "${drive[*]}"

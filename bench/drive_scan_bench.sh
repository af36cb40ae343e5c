#!/usr/bin/env bash
# The scan of the removable drives (`tvx scan --removable`: the walk with sub-folders, engine on
# the worm file types below 8 MiB, folder-icon test on every program, then the autorun clean and
# the removal of what was found) over a generated drive, side by side in one run with
# `clamscan -r` and `clamdscan --multiscan` (a clamd started here on a local socket) over the same
# decrypted signature folder and the same tree:
#   1. our scan with one engine worker and with one per core, verdict cache off (our own engine
#      only: its file types below 8 MiB);
#   2. like for like, every file of the drive on both sides: our scan with the ClamAV database
#      engine (SystemDatabase=1 over the same folder) against clamscan -r, and our scan through
#      the clamd started here (Use=clamd) against clamdscan --multiscan --fdpass on that daemon;
#   3. our scan (one per core) with the verdict cache: a first scan that fills it, the same drive
#      again unchanged, then with 100 files changed (only those should reach the engine).
# Drive C: with the temporary folders (ours, clamd's, clamscan's) is a tmpfs when run as root, as
# a desktop session has it under $XDG_RUNTIME_DIR; TVX_BENCH_TEMP=disk keeps it on the disk.
# The infected files are put back after every scan. Prints the median wall time, files per
# second and peak memory of each, the ratios, and our counts (examined / from cache / engine).
#
# usage: bench/drive_scan_bench.sh [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM]
#   BUILD_DIR  the build tree holding bin/tvx and the encrypted data files (default: build)
#   --files N  files on the generated drive (default 20000)
#   --runs R   runs of each measurement (default 3)
#   --fixture  the make_pe_fixture program (default: found in BUILD_DIR), for programs with and
#              without a folder icon
# clamav, clamav-daemon and clamdscan are installed with apt-get when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

bench_parse_args 22 20000 "$@"

if ! command -v clamscan >/dev/null || ! command -v clamd >/dev/null ||
  ! command -v clamdscan >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clamav clamav-daemon clamdscan \
    >/dev/null
fi
bench_require drive_scan_bench "$build"
[[ -n $fixture ]] || fixture=$(bench_find_fixture "$build")
bench_setup "$build" "$fixture"
bench_make_drive "$files"
printf '[autorun]\r\nshellexecute=Autorun.exe\r\n' >"$work/e/Autorun.inf"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$work/e/Autorun.exe"
printf 'Autorun.inf\nAutorun.exe\n' >>"$work/infected"
(cd "$work/e" && tar cf "$work/infected.tar" -T "$work/infected")
count=$(find "$work/e" -type f | wc -l)
cores=$(nproc)
export XDG_CONFIG_HOME=$work/xdg
mkdir -p "$XDG_CONFIG_HOME"

# settings WORKERS CACHE [ENGINE]: the [Scan] section of the program folder's UserSettings.ini,
# and its [Engine] section (default: our own engine alone).
settings() {
  printf '[Scan]\r\nWorkers=%s\r\nVerdictCache=%s\r\n[Engine]\r\n%b' "$1" "$2" \
    "${3:-Use=own\r\nSystemDatabase=0\r\n}" >"$work/prog/UserSettings.ini"
}
# One scan of E: with the infected files put back afterwards; the counts line is kept.
scan() {
  local result
  result=$(bench_measure_err "$work/prog/tvx" scan --removable)
  grep 'files examined' "$work/err" | tail -n 1 >"$work/counts" || true
  tar xf "$work/infected.tar" -C "$work/e"
  echo "$result"
}
bench_measure_err() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" </dev/null >"$work/out" 2>"$work/err" || true
  grep -v 'Command exited' "$work/time" | tail -n 1
}

# clamd on a local socket with the same signatures, one thread per core.
cat >"$work/clamd.conf" <<CONF
LocalSocket $work/clamd.sock
DatabaseDirectory $sigdir
TemporaryDirectory $work/c/Temp
Foreground yes
MaxThreads $cores
LogFile $work/clamd.log
CONF
[[ $(id -u) -eq 0 ]] && echo "User root" >>"$work/clamd.conf"
clamd -c "$work/clamd.conf" >/dev/null 2>&1 &
clamd_pid=$!
trap 'kill "$clamd_pid" 2>/dev/null || true; wait "$clamd_pid" 2>/dev/null || true; bench_cleanup' EXIT
for ((i = 0; i < 600; ++i)); do
  [[ -S $work/clamd.sock ]] && break
  sleep 0.1
done
[[ -S $work/clamd.sock ]] || { echo "drive_scan_bench: clamd did not start" >&2; exit 2; }
printf 'LocalSocket %s\n' "$work/clamd.sock" >"$work/clamdscan.conf"

one=() many=() clam=() clamd_runs=() with_db=() via_clamd=()
for ((i = 0; i < runs; ++i)); do
  settings 1 0
  one+=("$(scan)")
  settings 0 0
  many+=("$(scan)")
  cp "$work/out" "$work/scan.out"
  settings 0 0 "Use=own\r\nSystemDatabase=1\r\nSystemDatabaseFolder=$sigdir\r\n"
  with_db+=("$(scan)")
  cp "$work/counts" "$work/db.counts"
  clam+=("$(bench_measure clamscan -r --no-summary --infected --tempdir="$work/c/Temp" \
    -d "$sigdir" "$work/e")")
  cp "$work/out" "$work/clam.out"
  settings 0 0 "Use=clamd\r\nClamdSocket=$work/clamd.sock\r\nSystemDatabase=0\r\n"
  via_clamd+=("$(scan)")
  cp "$work/counts" "$work/clamd.counts"
  clamd_runs+=("$(bench_measure clamdscan --multiscan --fdpass --no-summary --infected \
    --config-file="$work/clamdscan.conf" "$work/e")")
done

# The verdict cache: a first scan fills it, then the same drive, then 100 files changed.
rm -f "$work"/reg/verdict-cache.db*
settings 0 1
filled=$(scan)
filled_counts=$(cat "$work/counts")
again=()
for ((i = 0; i < runs; ++i)); do again+=("$(scan)"); done
again_counts=$(cat "$work/counts")
(cd "$work/e" && find . -type f \( -name '*.txt' -o -name '*.js' -o -name '*.bat' \) | sort) \
  >"$work/all-scripts"
sed -n '1,100p' "$work/all-scripts" | while read -r f; do printf 'changed\n' >>"$work/e/$f"; done
changed=$(scan)
changed_counts=$(cat "$work/counts")

# The floor of any scan keyed on content: reading the files the scan hashes (the engine's types
# below 8 MiB and the programs) once, with cat.
(cd "$work/e" && find . -type f -size -8M \( -iname '*.exe' -o -iname '*.txt' -o -iname '*.vbe' \
  -o -iname '*.inf' -o -iname '*.vbs' -o -iname '*.com' -o -iname '*.bat' -o -iname '*.pif' \
  -o -iname '*.vmx' -o -iname '*.lnk' -o -iname '*.js' \) -print0) >"$work/hashed"
cat_runs=()
for ((i = 0; i < runs; ++i)); do
  cat_runs+=("$(cd "$work/e" && bench_measure xargs -0 -a "$work/hashed" cat)")
done

median_of() { printf '%s\n' "$@" | cut -d' ' -f1 | bench_median; }
mem_of() { printf '%s\n' "$@" | cut -d' ' -f2 | bench_median; }
row() {
  printf '%-36s %9.2f %10.0f %11.1f\n' "$1" "$2" "$(echo "$count / $2" | bc -l)" \
    "$(echo "$3 / 1024" | bc -l)"
}

echo "tvx scan (one per core): $(wc -l <"$work/scan.out") rows; clamscan: $(wc -l <"$work/clam.out") found"
echo "$count files on the drive: every one reaches both sides of the database and clamd rows"
echo "$cores cores; temporary folders on $temp_place; every figure below is from this one run on this machine"
printf '%-36s %9s %10s %11s\n' measurement "wall (s)" "files/s" "peak (MiB)"
one_w=$(median_of "${one[@]}")
many_w=$(median_of "${many[@]}")
clam_w=$(median_of "${clam[@]}")
clamd_w=$(median_of "${clamd_runs[@]}")
again_w=$(median_of "${again[@]}")
row "tvx scan, 1 worker, no cache" "$one_w" "$(mem_of "${one[@]}")"
row "tvx scan, $cores workers, no cache" "$many_w" "$(mem_of "${many[@]}")"
db_w=$(median_of "${with_db[@]}")
via_w=$(median_of "${via_clamd[@]}")
row "tvx scan, ClamAV database engine" "$db_w" "$(mem_of "${with_db[@]}")"
row "clamscan -r" "$clam_w" "$(mem_of "${clam[@]}")"
row "tvx scan through clamd" "$via_w" "$(mem_of "${via_clamd[@]}")"
row "clamdscan --multiscan --fdpass" "$clamd_w" "$(mem_of "${clamd_runs[@]}")"
row "tvx scan, cache filled by this scan" "$(median_of "$filled")" "$(mem_of "$filled")"
row "tvx scan, same drive again (cache)" "$again_w" "$(mem_of "${again[@]}")"
row "tvx scan, 100 files changed (cache)" "$(median_of "$changed")" "$(mem_of "$changed")"
row "cat of the files the scan hashes" "$(median_of "${cat_runs[@]}")" "$(mem_of "${cat_runs[@]}")"
echo "clamd's own memory is not in the clamdscan row: $(ps -o rss= -p "$clamd_pid" | awk '{printf "%.1f", $1 / 1024}') MiB now"
printf 'counts, database:      %s\n' "$(cat "$work/db.counts")"
printf 'counts, through clamd: %s\n' "$(cat "$work/clamd.counts")"
printf 'counts, filling:       %s\n' "$filled_counts"
printf 'counts, again:         %s\n' "$again_counts"
printf 'counts, 100 changed:   %s\n' "$changed_counts"
ratio() { printf '%-44s %.3f\n' "$1" "$(echo "$2 / $3" | bc -l)"; }
ratio "per core / 1 worker:" "$many_w" "$one_w"
ratio "database engine / clamscan -r (same files):" "$db_w" "$clam_w"
ratio "through clamd / clamdscan (same files):" "$via_w" "$clamd_w"
ratio "same drive again / first scan with cache:" "$again_w" "$(median_of "$filled")"
ratio "same drive again / cat of the hashed files:" "$again_w" "$(median_of "${cat_runs[@]}")"

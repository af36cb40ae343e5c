#!/usr/bin/env bash
# Engine start-up cost: `tvx scanfile` (the program's engine load over SDB24AX, then one scan of
# an empty file) against `clamscan -d` loading the same signature folder and scanning the same
# file, side by side in one run. Prints the median wall time and peak memory of each and the
# ratio of wall times (tvx / clamscan).
#
# usage: bench/engine_load.sh [BUILD_DIR] [--bulk N] [--runs R]
#   BUILD_DIR  the build tree holding bin/tvx (default: build)
#   --bulk N   add N generated whole-file hashes and N/10 body patterns to the shipped sample
#              signatures, so the load is not only fixed cost (default 100000; 0 = samples only)
#   --runs R   runs of each program (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
bulk=100000
runs=5
while [[ $# -gt 0 ]]; do
  case $1 in
    --bulk) bulk=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

tvx=$build/bin/tvx
[[ -x $tvx ]] || { echo "engine_load: $tvx not built" >&2; exit 2; }
command -v clamscan >/dev/null || { echo "engine_load: clamscan is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "engine_load: /usr/bin/time is not installed" >&2; exit 2; }

library=$build/bin/wipob.bin
if [[ ! -f $library ]]; then
  library=$(ldconfig -p | awk '/libclamav\.so\.12 /{print $NF; exit}')
  [[ -n $library ]] || { echo "engine_load: libclamav.so.12 not found" >&2; exit 2; }
fi

work=$(mktemp -d /var/tmp/tvx-engine-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A program folder of its own (tvx finds wipob.bin beside itself) and a drive C: whose private
# temporary folder holds the signature folder.
mkdir -p "$work/prog" "$work/c/Temp/SDB24AX"
chmod 700 "$work/c/Temp"
cp "$tvx" "$work/prog/tvx"
cp -L "$library" "$work/prog/wipob.bin"
db=$work/c/Temp/SDB24AX
cp resources/signatures/* "$db/"
if (( bulk > 0 )); then
  python3 - "$db" "$bulk" <<'EOF'
import hashlib, sys
db, n = sys.argv[1], int(sys.argv[2])
with open(f"{db}/BULK.hdb", "w") as out:
    for i in range(n):
        out.write(f"{hashlib.md5(b'h%d' % i).hexdigest()}:{1000 + i % 50000}:Bench.Hash.{i}\n")
with open(f"{db}/BULK.ndb", "w") as out:
    for i in range(n // 10):
        pattern = hashlib.sha256(b'n%d' % i).hexdigest()[:32]
        out.write(f"Bench.Body.{i}:0:*:{pattern}\n")
EOF
fi
cat > "$work/host.ini" <<EOF
[Drives]
C=fixed,$work/c
[Folders]
Temp=C:\\Temp
[Registry]
Machine=$work/machine.db
User=$work/user.db
EOF
: > "$work/c/empty.txt"

# One run: "<wall seconds> <peak KiB>".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    local status=$?
    if [[ $status -ne 0 && $status -ne 1 ]]; then
      echo "engine_load: '$*' failed ($status):" >&2
      cat "$work/stderr" >&2
      exit 2
    fi
  }
  cat "$work/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

: > "$work/tvx.txt"
: > "$work/clamscan.txt"
for ((i = 0; i < runs; i++)); do
  TORNAVEX_HOST=$work/host.ini measure "$work/prog/tvx" scanfile "$work/c/empty.txt" >> "$work/tvx.txt"
  measure clamscan --no-summary -d "$db" "$work/c/empty.txt" >> "$work/clamscan.txt"
done

tvx_wall=$(cut -d' ' -f1 "$work/tvx.txt" | median)
tvx_mem=$(cut -d' ' -f2 "$work/tvx.txt" | median)
clam_wall=$(cut -d' ' -f1 "$work/clamscan.txt" | median)
clam_mem=$(cut -d' ' -f2 "$work/clamscan.txt" | median)
signatures=$(cat "$db"/* | grep -cv '^#' || true)

echo "signature folder: $(ls "$db" | tr '\n' ' ')($signatures lines), $runs runs each, medians"
awk -v tw="$tvx_wall" -v tm="$tvx_mem" -v cw="$clam_wall" -v cm="$clam_mem" 'BEGIN {
  printf "%-10s %10s %14s\n", "program", "wall (s)", "peak RSS (MiB)"
  printf "%-10s %10.2f %14.1f\n", "tvx", tw, tm / 1024
  printf "%-10s %10.2f %14.1f\n", "clamscan", cw, cm / 1024
  printf "wall time ratio tvx/clamscan: %.2f (target <= 1.00)\n", (cw > 0 ? tw / cw : 0)
}'

#!/usr/bin/env bash
# The memory of a scan over one very large folder: `tvx scan` of a drive folder holding a folder
# of N entries with long names (one in ten a .txt the engine is given, the rest files no verdict
# reads), with the wall time and the peak resident memory that /usr/bin/time -v reports. The
# walk lists folders in batches, so the peak does not follow N (target: under 100 MiB for
# 1,000,000 entries). Run by hand; not part of the tests.
#
# usage: bench/big_folder_bench.sh [BUILD_DIR] [--entries N] [--at-root]
#   BUILD_DIR  the build tree holding bin/tvx and the data files (default: build)
#   --entries  entries in the large folder (default 1000000)
#   --at-root  the large folder is the scanned folder itself, not its sub-folder "big"
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/drive_bench.sh

build=build
entries=1000000
at_root=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --at-root) at_root=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
[[ -x $build/bin/tvx && -f $build/bin/kernel.dll ]] || {
  echo "big_folder_bench: $build/bin has no tvx or data files" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "big_folder_bench: /usr/bin/time is not installed" >&2; exit 2; }

bench_setup "$build" ""
big=$work/e/big
((at_root)) && big=$work/e
mkdir -p "$big"
python3 - "$big" "$entries" <<'PY'
import os, sys
folder, total = sys.argv[1], int(sys.argv[2])
for i in range(total):
    ext = ".txt" if i % 10 == 0 else ".dat"
    name = "a rather long document name as cameras and phones write them %07d%s" % (i, ext)
    fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, b"note %d\n" % i)
    os.close(fd)
PY

/usr/bin/time -v "$work/prog/tvx" scan "$work/e" >"$work/out" 2>"$work/err" || true
status=$(grep -m1 'Exit status' "$work/err" | awk '{print $NF}')
peak_kib=$(grep 'Maximum resident set size' "$work/err" | awk '{print $NF}')
wall=$(grep 'Elapsed (wall clock)' "$work/err" | awk '{print $NF}')
grep '^tvx: ' "$work/err" | sed 's/^/    /'
echo "entries: $entries ($( ((at_root)) && echo "the scanned folder" || echo "a sub-folder"))"
echo "tvx scan: exit $status, wall $wall, peak RSS $((peak_kib / 1024)) MiB"

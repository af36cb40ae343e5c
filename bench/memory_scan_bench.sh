#!/usr/bin/env bash
# The memory scan's walk of the system drive over a generated tree against reading the same
# files once, side by side in one run. The walk reads every file of its eleven types for the
# file code and gives those below 8 MiB to the engine and the folder-icon test (on one worker
# per core); `cat` of the same files into /dev/null is the bare cost of the reads. Both run on a
# warm page cache. The first walk fills the verdict cache (shown as "cold"); the runs measured
# after it find their answers there (warm cache).
#
# `tvx memscan` also loads the engine and walks the running processes: the same command over
# an empty system drive measures that fixed part, and the walk is the difference.
#
# usage: bench/memory_scan_bench.sh [BUILD_DIR] [--files N] [--runs R]
#   BUILD_DIR  the build tree holding bin/tvx and the encrypted data files (default: build)
#   --files N  files in the generated tree (default 100000)
#   --runs R   runs of each measurement; the median is shown (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
files=100000
runs=3
while [[ $# -gt 0 ]]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

tvx=$build/bin/tvx
[[ -x $tvx ]] || { echo "memory_scan_bench: $tvx not built" >&2; exit 2; }
[[ -f $build/bin/kernel.dll ]] || { echo "memory_scan_bench: $build/bin has no data files" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "memory_scan_bench: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /var/tmp/tvx-memscan-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The program folder (tvx finds wipob.bin and the data files beside itself); two system drives:
# the generated tree and an empty one. Each host file names its own C:, the temporary folder
# and registry stores live off both drives' trees that are measured.
mkdir -p "$work/prog" "$work/reg" "$work/temp" "$work/full/Windows/System32" \
  "$work/empty/Windows/System32" "$work/xdg"
chmod 700 "$work/temp"
cp "$build"/bin/tvx "$build"/bin/wipob.bin "$build"/bin/kernel.dll "$work/prog/"
cp "$build"/bin/def00?.bin "$build"/bin/tol00?.bin "$work/prog/" 2>/dev/null || true
for drive in full empty; do
  cat >"$work/$drive.ini" <<EOF
[Drives]
C=fixed,$work/$drive
T=fixed,$work/temp
[Folders]
Windows=C:\\Windows
System=C:\\Windows\\System32
Temp=T:\\
[Registry]
Machine=$work/reg/machine.db
User=$work/reg/user.db
EOF
done
export XDG_CONFIG_HOME=$work/xdg
TORNAVEX_HOST=$work/empty.ini "$work/prog/tvx" prepare >/dev/null

python3 - "$work/full" "$files" <<'EOF'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261212)
# About two thirds of the files are of the types the walk reads, as on a system drive that
# also holds libraries, pictures and data.
kinds = [(".txt", 20), (".exe", 8), (".inf", 4), (".js", 12), (".bat", 2), (".vbs", 1),
         (".com", 1), (".run", 1), (".fne", 1), (".so", 14), (".png", 12), (".py", 8),
         (".dat", 10), (".html", 6)]
weights = [k[1] for k in kinds]
def size():
    r = rng.random()
    if r < 0.85: return rng.randint(200, 8 << 10)
    if r < 0.999: return rng.randint(8 << 10, 64 << 10)
    return rng.randint(1 << 20, 2 << 20)
blob = os.urandom(3 << 20)
folders = [root]
for i in range(total // 40):
    parent = rng.choice(folders)
    path = os.path.join(parent, "dir%05d" % i)
    os.mkdir(path)
    folders.append(path)
big = set(rng.sample(range(total), 10))  # above the engine's 8 MiB limit: code only
for i in range(total):
    folder = folders[i % len(folders)]
    ext = rng.choices(kinds, weights)[0][0]
    with open(os.path.join(folder, "file%06d%s" % (i, ext)), "wb") as out:
        if i in big:
            for _ in range(3):
                out.write(blob)
        else:
            n = size()
            start = rng.randint(0, len(blob) - n - 1)
            out.write(blob[start:start + n])
EOF

# The files the walk reads: its eleven types, any letter case.
(cd "$work/full" && find . -type f \( -iname '*.exe' -o -iname '*.txt' -o -iname '*.inf' \
  -o -iname '*.vbe' -o -iname '*.vbs' -o -iname '*.bat' -o -iname '*.com' -o -iname '*.fne' \
  -o -iname '*.fnr' -o -iname '*.run' -o -iname '*.js' \) -print0) >"$work/set"
count=$(find "$work/full" -type f | wc -l)
read_count=$(tr -cd '\0' <"$work/set" | wc -c)
read_bytes=$(cd "$work/full" && du -cb --files0-from="$work/set" | tail -n 1 | cut -f1)
echo "tree: $count files in $(find "$work/full" -type d | wc -l) folders;" \
  "$read_count of the walk's types, $((read_bytes / 1048576)) MiB"

# One run: "wall_seconds peak_kib" of the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  tail -n 1 "$work/time"  # after "Command exited with non-zero status" when something was found
}
read_all() { cd "$work/full" && xargs -0 cat <"$work/set" >/dev/null; }
export -f read_all
export work

read_all  # warm the page cache
rm -f "$work"/reg/verdict-cache.db*
cold=$(TORNAVEX_HOST=$work/full.ini measure "$work/prog/tvx" memscan)
TORNAVEX_HOST=$work/full.ini "$work/prog/tvx" memscan 2>&1 >/dev/null | grep 'files examined' || true
cat_runs=()
scan_runs=()
fixed_runs=()
for ((i = 0; i < runs; ++i)); do
  cat_runs+=("$(measure bash -c read_all)")
  scan_runs+=("$(TORNAVEX_HOST=$work/full.ini measure "$work/prog/tvx" memscan)")
  cp "$work/out" "$work/scan.out"
  fixed_runs+=("$(TORNAVEX_HOST=$work/empty.ini measure "$work/prog/tvx" memscan)")
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
cat_wall=$(printf '%s\n' "${cat_runs[@]}" | cut -d' ' -f1 | median)
scan_wall=$(printf '%s\n' "${scan_runs[@]}" | cut -d' ' -f1 | median)
scan_mem=$(printf '%s\n' "${scan_runs[@]}" | cut -d' ' -f2 | median)
fixed_wall=$(printf '%s\n' "${fixed_runs[@]}" | cut -d' ' -f1 | median)
walk_wall=$(echo "$scan_wall - $fixed_wall" | bc -l)

echo "tvx memscan: $(wc -l <"$work/scan.out") results"
sed 's/^/    /' "$work/scan.out"
printf '%-34s %10s %12s\n' measurement "wall (s)" "files/s"
printf '%-34s %10.2f %12.0f\n' "cat of the walk's files" "$cat_wall" \
  "$(echo "$read_count / $cat_wall" | bc -l)"
printf '%-34s %10.2f %12s\n' "tvx memscan, empty system drive" "$fixed_wall" "-"
printf '%-34s %10.2f %12s\n' "tvx memscan, generated tree" "$scan_wall" "-"
printf '%-34s %10.2f %12.0f\n' "system-drive walk (difference)" "$walk_wall" \
  "$(echo "$read_count / $walk_wall" | bc -l)"
printf '%-34s %10.2f %12s\n' "tvx memscan, cold cache (filling)" "${cold%% *}" "-"
printf 'peak memory of tvx memscan: %.1f MiB (cold: %.1f MiB)\n' "$(echo "$scan_mem / 1024" | bc -l)" \
  "$(echo "${cold##* } / 1024" | bc -l)"
printf 'ratio of wall times (walk with a warm cache / cat): %.2f\n' \
  "$(echo "$walk_wall / $cat_wall" | bc -l)"

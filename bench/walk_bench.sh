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

build=build
files=20000
runs=3
fixture=
while [[ $# -gt 0 ]]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --fixture) fixture=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

tvx=$build/bin/tvx
[[ -x $tvx ]] || { echo "walk_bench: $tvx not built" >&2; exit 2; }
[[ -f $build/bin/kernel.dll ]] || { echo "walk_bench: $build/bin has no data files" >&2; exit 2; }
command -v clamscan >/dev/null || { echo "walk_bench: clamscan is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "walk_bench: /usr/bin/time is not installed" >&2; exit 2; }
if [[ -z $fixture ]]; then
  fixture=$(find "$build" -name make_pe_fixture -type f -perm -u+x 2>/dev/null | head -n 1 || true)
fi

work=$(mktemp -d /var/tmp/tvx-walk-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The program folder (tvx finds wipob.bin and the data files beside itself), drive C: with the
# private temporary folder, and the removable drive E: to walk.
mkdir -p "$work/prog" "$work/c/Temp" "$work/e" "$work/reg"
chmod 700 "$work/c/Temp"
cp "$build"/bin/tvx "$build"/bin/wipob.bin "$build"/bin/kernel.dll "$work/prog/"
cp "$build"/bin/def00?.bin "$build"/bin/tol00?.bin "$work/prog/" 2>/dev/null || true
cat >"$work/host.ini" <<EOF
[Drives]
C=fixed,$work/c
E=removable,$work/e
[Folders]
Temp=C:\\Temp
[Registry]
Machine=$work/reg/machine.db
User=$work/reg/user.db
EOF
export TORNAVEX_HOST=$work/host.ini
"$work/prog/tvx" prepare >/dev/null
sigdir=$work/c/Temp/SDB24AX

samples=$work/samples
mkdir -p "$samples"
if [[ -n $fixture ]]; then
  "$fixture" folder "$samples/folder.exe"
  "$fixture" disc "$samples/disc.exe"
  "$fixture" plain "$samples/plain.exe"
fi

python3 - "$work/e" "$files" "$samples" <<'EOF'
import os, random, sys
root, total, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20261212)
def sample(name):
    path = os.path.join(samples, name)
    return open(path, "rb").read() if os.path.exists(path) else None
folder_exe, disc_exe, plain_exe = sample("folder.exe"), sample("disc.exe"), sample("plain.exe")
eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
vbs = (b"' Tornavex sample worm: a harmless test file that does nothing.\n"
       b"' TVX-SAMPLE-VBSWORM\nWScript.Quit\n")
# (extension, share, content kind): about half the files are of the types the walk gives the
# engine, as on a drive that carries documents, pictures and a few programs.
kinds = [(".txt", 14, "text"), (".exe", 10, "program"), (".inf", 2, "text"), (".vbs", 2, "text"),
         (".bat", 2, "text"), (".js", 3, "text"), (".lnk", 2, "binary"), (".com", 1, "binary"),
         (".jpg", 20, "binary"), (".doc", 12, "binary"), (".pdf", 8, "binary"),
         (".mp3", 6, "binary"), (".dat", 18, "binary")]
weights = [k[1] for k in kinds]
def size():
    r = rng.random()
    if r < 0.80: return rng.randint(200, 16 << 10)
    if r < 0.99: return rng.randint(16 << 10, 128 << 10)
    if r < 0.999: return rng.randint(128 << 10, 2 << 20)
    return rng.randint(9 << 20, 12 << 20)
blob = os.urandom(13 << 20)
words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor\n" * 200000
folders = [root]
for i in range(total // 60):
    parent = rng.choice(folders)
    path = os.path.join(parent, "dir%04d" % i)
    os.mkdir(path)
    folders.append(path)
specials = {7: ("Autorun.exe", eicar), 1234: ("install.vbs", vbs), 9999: ("notes.com", eicar)}
for i in range(total):
    folder = folders[i % len(folders)]
    if i in specials:
        name, content = specials[i]
    elif folder_exe and i % 4000 == 17:
        name, content = "Photos%d.exe" % i, folder_exe
    else:
        ext, _, kind = rng.choices(kinds, weights)[0]
        n = size()
        name = "file%05d%s" % (i, ext)
        if kind == "text":
            start = rng.randint(0, len(words) - n - 1)
            content = words[start:start + n]
        elif kind == "program" and disc_exe:
            content = rng.choice([disc_exe, plain_exe])
            content = content + blob[:max(0, n - len(content))]
        else:
            start = rng.randint(0, len(blob) - n - 1)
            content = (b"MZ" if kind == "program" else b"") + blob[start:start + n]
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)
EOF
count=$(find "$work/e" -type f | wc -l)
bytes=$(du -sb "$work/e" | cut -f1)
echo "drive: $count files, $((bytes / 1048576)) MiB, $(find "$work/e" -type d | wc -l) folders"

# One run: "wall_seconds peak_kib" of the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  tail -n 1 "$work/time"  # after "Command exited with non-zero status" when something was found
}

tvx_runs=()
clam_runs=()
for ((i = 0; i < runs; ++i)); do
  tvx_runs+=("$(measure "$work/prog/tvx" walk 'E:\' -r)")
  cp "$work/out" "$work/tvx.out"
  clam_runs+=("$(measure clamscan -r --no-summary --infected -d "$sigdir" "$work/e")")
  cp "$work/out" "$work/clam.out"
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
tvx_wall=$(printf '%s\n' "${tvx_runs[@]}" | cut -d' ' -f1 | median)
tvx_mem=$(printf '%s\n' "${tvx_runs[@]}" | cut -d' ' -f2 | median)
clam_wall=$(printf '%s\n' "${clam_runs[@]}" | cut -d' ' -f1 | median)
clam_mem=$(printf '%s\n' "${clam_runs[@]}" | cut -d' ' -f2 | median)

echo "tvx walk -r : found $(wc -l <"$work/tvx.out")"
sed 's/^/    /' "$work/tvx.out"
echo "clamscan -r : found $(wc -l <"$work/clam.out")"
sed "s|^$work/e|    E:|" "$work/clam.out"
printf '%-12s %10s %12s %14s\n' program "wall (s)" "files/s" "peak (MiB)"
for row in "tvx:$tvx_wall:$tvx_mem" "clamscan:$clam_wall:$clam_mem"; do
  IFS=: read -r name wall mem <<<"$row"
  printf '%-12s %10.2f %12.0f %14.1f\n' "$name" "$wall" "$(echo "$count / $wall" | bc -l)" \
    "$(echo "$mem / 1024" | bc -l)"
done
printf 'ratio of wall times (tvx / clamscan): %.2f\n' "$(echo "$tvx_wall / $clam_wall" | bc -l)"

# Shared by the drive benchmarks (source it): a program folder with the data files, a host file
# with drive C: (the private temporary folder) and removable drive E:, a generated drive of
# documents, programs and a few infected files, and the timing helpers.
#
# After bench_setup BUILD FIXTURE [EXTRA_PROGRAM...]:
#   $work        the working folder (removed on exit)
#   $work/prog   the program folder (tvx, wipob.bin, the data files, the extra programs)
#   $work/e      drive E:, empty until bench_make_drive
#   $sigdir      the decrypted signature folder
#   TORNAVEX_HOST is exported

# The options of the drive benchmarks: [BUILD_DIR] [--files N] [--runs R] [--fixture PROGRAM];
# -h prints the calling script's header lines 2 to HELP_END.
# usage: bench_parse_args HELP_END DEFAULT_FILES "$@"   (sets build, files, runs, fixture)
bench_parse_args() {
  local help_end=$1
  files=$2
  shift 2
  build=build
  runs=3
  fixture=
  while [[ $# -gt 0 ]]; do
    case $1 in
      --files) files=$2; shift 2 ;;
      --runs) runs=$2; shift 2 ;;
      --fixture) fixture=$2; shift 2 ;;
      -h|--help) sed -n "2,${help_end}p" "$0"; exit 0 ;;
      *) build=$1; shift ;;
    esac
  done
}

bench_require() {
  local name=$1 build=$2
  [[ -x $build/bin/tvx ]] || { echo "$name: $build/bin/tvx not built" >&2; exit 2; }
  [[ -f $build/bin/kernel.dll ]] || { echo "$name: $build/bin has no data files" >&2; exit 2; }
  command -v clamscan >/dev/null || { echo "$name: clamscan is not installed" >&2; exit 2; }
  [[ -x /usr/bin/time ]] || { echo "$name: /usr/bin/time is not installed" >&2; exit 2; }
}

# Drive C: (and so the private temporary folder, where the engine makes a folder for every file
# it scans, and clamd's) on a tmpfs, as a desktop session has it under $XDG_RUNTIME_DIR; needs
# root. TVX_BENCH_TEMP=disk keeps it on the disk of /var/tmp, as a station without a session
# has it.
bench_temp_on_tmpfs() {
  temp_place="disk (/var/tmp)"
  [[ ${TVX_BENCH_TEMP:-tmpfs} == disk || $(id -u) -ne 0 ]] && return 0
  if mount -t tmpfs -o size=1g,mode=0700 tvx-bench "$work/c" 2>/dev/null; then
    temp_place="tmpfs"
  fi
}

# Removes the working folder, unmounting C: first when it is a tmpfs of ours.
bench_cleanup() {
  [[ ${temp_place:-} == tmpfs ]] && umount "$work/c" 2>/dev/null
  rm -rf "$work"
}

# bench_setup BUILD FIXTURE [EXTRA_PROGRAM...]
bench_setup() {
  local build=$1 fixture=$2
  shift 2
  work=$(mktemp -d /var/tmp/tvx-drive-bench-XXXXXX)
  trap bench_cleanup EXIT
  mkdir -p "$work/prog" "$work/c" "$work/e" "$work/reg"
  bench_temp_on_tmpfs
  mkdir -p "$work/c/Temp"
  chmod 700 "$work/c/Temp"
  cp "$build"/bin/tvx "$build"/bin/wipob.bin "$build"/bin/kernel.dll "$work/prog/"
  cp "$build"/bin/def00?.bin "$build"/bin/tol00?.bin "$work/prog/" 2>/dev/null || true
  [[ $# -gt 0 ]] && cp "$@" "$work/prog/"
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
}

# bench_find_fixture BUILD: the make_pe_fixture program of the build tree, or nothing.
bench_find_fixture() {
  find "$1" -name make_pe_fixture -type f -perm -u+x 2>/dev/null | head -n 1 || true
}

# bench_make_drive FILES: fills $work/e; the infected files' paths (relative) are listed in
# $work/infected.
bench_make_drive() {
  python3 - "$work/e" "$1" "$samples" "$work/infected" <<'EOF'
import os, random, sys
root, total, samples, infected_list = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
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
infected = []
for i in range(total):
    folder = folders[i % len(folders)]
    if i in specials:
        name, content = specials[i]
        infected.append(os.path.relpath(os.path.join(folder, name), root))
    elif folder_exe and i % 4000 == 17:
        name, content = "Photos%d.exe" % i, folder_exe
        infected.append(os.path.relpath(os.path.join(folder, name), root))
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
with open(infected_list, "w") as out:
    out.write("\n".join(infected) + "\n")
EOF
  local count bytes
  count=$(find "$work/e" -type f | wc -l)
  bytes=$(du -sb "$work/e" | cut -f1)
  echo "drive: $count files, $((bytes / 1048576)) MiB, $(find "$work/e" -type d | wc -l) folders"
}

# bench_measure COMMAND...: runs it once and prints "wall_seconds peak_kib"; its stdout is in
# $work/out.
bench_measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  tail -n 1 "$work/time"  # after "Command exited with non-zero status" when something was found
}

bench_median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# bench_compare FILES NAME RUNS... -- CLAM_RUNS...: the table of median wall time, files per
# second and peak memory of both programs, and the ratio of wall times.
bench_compare() {
  local count=$1 name=$2
  shift 2
  local ours=() clam=()
  while [[ $# -gt 0 && $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  clam=("$@")
  local our_wall our_mem clam_wall clam_mem
  our_wall=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | bench_median)
  our_mem=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | bench_median)
  clam_wall=$(printf '%s\n' "${clam[@]}" | cut -d' ' -f1 | bench_median)
  clam_mem=$(printf '%s\n' "${clam[@]}" | cut -d' ' -f2 | bench_median)
  printf '%-12s %10s %12s %14s\n' program "wall (s)" "files/s" "peak (MiB)"
  for row in "$name:$our_wall:$our_mem" "clamscan:$clam_wall:$clam_mem"; do
    IFS=: read -r label wall mem <<<"$row"
    printf '%-12s %10.2f %12.0f %14.1f\n' "$label" "$wall" "$(echo "$count / $wall" | bc -l)" \
      "$(echo "$mem / 1024" | bc -l)"
  done
  printf 'ratio of wall times (%s / clamscan): %.2f\n' "$name" \
    "$(echo "$our_wall / $clam_wall" | bc -l)"
}

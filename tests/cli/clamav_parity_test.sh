#!/usr/bin/env bash
# tvx finds what clamscan finds. ClamAV's own test files (Debian's clamav-testfiles: one harmless
# test program inside archives, packers, installers, mail and documents) and a drive of our own
# (the worm file types, an archive inside an archive, a program larger than 8 MiB) are scanned
# with a database made here that names the test program: `tvx scanfile` and `tvx scan DRIVE
# --dry-run`, with the database loaded and with a clamd of the test's own on a private socket,
# each find exactly the files `clamscan -d DB -r` finds.
# Runs in PID and mount namespaces of its own; the machine's clamd and database are never used.
# usage: clamav_parity_test.sh BIN_DIR      (exit status 77: skipped)
set -euo pipefail
bin=$(realpath "${1:?usage: clamav_parity_test.sh BIN_DIR}")
corpus=/usr/share/clamav-testfiles
[[ -f $corpus/clam.exe ]] ||
  { echo "skipped: ClamAV's test files are not installed (apt-get install clamav-testfiles)"; exit 77; }
for tool in clamscan clamd python3 unshare; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "skipped: $tool is missing"; exit 77; }
done
[[ -f $bin/tvx && -f $bin/wipob.bin && -f $bin/kernel.dll ]] ||
  { echo "skipped: no built tvx with its data in $bin"; exit 77; }

# The rest runs where no process of the machine can be seen or touched.
if [[ -z ${TVX_PARITY_INSIDE:-} ]]; then
  if [[ $(id -u) != 0 ]]; then echo "skipped: needs root for its own namespaces"; exit 77; fi
  exec env TVX_PARITY_INSIDE=1 unshare --pid --fork --mount-proc --mount "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tornavex-parity-XXXXXX")
clamd_pid=
cleanup() {
  [[ -n $clamd_pid ]] && kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program folder: tvx beside its data, as installed.
program=$work/program
mkdir -p "$program"
cp "$bin/tvx" "$bin/wipob.bin" "$bin/kernel.dll" "$program/"
cp "$bin"/*.bin "$program/" 2>/dev/null || true
cp -r "$bin/Lang" "$program/"

# The database: the test program's MD5 and size, and a body pattern of it.
db=$work/db
mkdir -p "$db"
python3 - "$corpus/clam.exe" "$db" <<'PY'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
db = sys.argv[2]
open(db + '/parity.hdb', 'w').write(f"{hashlib.md5(data).hexdigest()}:{len(data)}:Tvx.Parity.ClamHash\n")
at = data.find(b'[CLAMAV]')
body = data[at:at + 24] if at >= 0 else data[-32:]
open(db + '/parity.ndb', 'w').write(f"Tvx.Parity.ClamBody:0:*:{body.hex()}\n")
PY

# Drive E: every corpus file; drive F: our own.
e=$work/e
f=$work/f
mkdir -p "$e" "$f" "$work/c/Temp" "$work/registry"
cp "$corpus"/* "$e/"
python3 - "$corpus/clam.exe" "$f" <<'PY'
import io, sys, zipfile
program = open(sys.argv[1], 'rb').read()
f = sys.argv[2]
# The worm file types ClamAV has to see, whatever their name says.
for ext in ['scr', 'cpl', 'dll', 'cmd', 'hta', 'msi', 'sys', 'ocx', 'pif', 'jar', 'bin', 'dat']:
    open(f'{f}/worm.{ext}', 'wb').write(program)
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('tools/helper.exe', program)
with zipfile.ZipFile(f'{f}/backup.zip', 'w') as z:
    z.writestr('inner.zip', inner.getvalue())
    z.writestr('notes.txt', 'the owner\'s notes')
# Larger than our own engine's 8 MiB: only ClamAV looks at it.
open(f'{f}/big.exe', 'wb').write(program + b'\0' * (9 * 1024 * 1024))
open(f'{f}/minutes.txt', 'w').write('minutes\n')
open(f'{f}/photo.jpg', 'wb').write(b'\xff\xd8\xff' + b'\0' * 1000)
PY

cat >"$work/host.ini" <<HOST
[Drives]
C=fixed,$work/c
E=removable,$e
F=removable,$f
[Folders]
Temp=C:\\Temp
[Registry]
Machine=$work/registry/machine.db
User=$work/registry/user.db
[ClamAV]
ClamdConfig=$work/no-clamd.conf
Database=$work/no-clamav-db
HOST
export TORNAVEX_HOST=$work/host.ini
tvx() { "$program/tvx" "$@"; }

# What clamscan finds: file names, one per line, sorted.
clamscan_finds() {
  { clamscan --no-summary --infected -d "$db" -r "$1" 2>/dev/null || true; } |
    sed -n 's/: .* FOUND$//p' | xargs -r -n1 basename | sort -u
}
# What a tvx output names as found (text rows of scanfile, JSON rows of scan): file names. An
# encrypted archive is a finding of ours that clamscan does not make by default: left out.
scanfile_finds() {
  awk -F'\t' '$2 != "OK" && $2 !~ /^Heuristics\.Encrypted\./ {print $1}' | xargs -r -n1 basename |
    sort -u
}
scan_finds() {
  python3 -c '
import json, os, sys
names = set()
for line in sys.stdin:
    row = json.loads(line)
    if "path" in row and "threat" in row and not row["threat"].startswith("Heuristics.Encrypted."):
        names.add(os.path.basename(row["path"].replace("\\", "/")))
print("\n".join(sorted(names)))'
}
same() {  # what, expected, got
  [[ $2 == "$3" ]] && return
  fail "$1 differs from clamscan: $(diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>] //p' | tr '\n' ' ')"
}

check_drive() {  # what, drive letter, folder
  local expected got
  expected=$(clamscan_finds "$3")
  [[ -n $expected ]] || fail "clamscan finds nothing in $3"
  got=$(cd "$3" && for file in *; do tvx scanfile "$3/$file" 2>/dev/null || true; done | scanfile_finds)
  same "$1: tvx scanfile" "$expected" "$got"
  got=$(tvx scan "$2:" --dry-run --json 2>"$work/scan.err" | scan_finds || true)
  same "$1: tvx scan $2: --dry-run" "$expected" "$got"
  echo "$1: $(echo "$expected" | wc -l) files found, as clamscan finds them"
}

# The ClamAV database loaded by tvx itself.
printf '[Engine]\nUse=own\nSystemDatabase=1\nSystemDatabaseFolder=%s\n' "$db" >"$program/UserSettings.ini"
check_drive "database, ClamAV's test files" E "$e"
check_drive "database, our drive" F "$f"
grep -q "not examined" "$work/scan.err" && fail "a file of our drive was left out: $(cat "$work/scan.err")"
# Every file of ours that holds the program is found; the owner's files are not.
expected_own=$(printf '%s\n' backup.zip big.exe worm.{bin,cmd,cpl,dat,dll,hta,jar,msi,ocx,pif,scr,sys} | sort)
same "our drive: clamscan itself" "$expected_own" "$(clamscan_finds "$f")"

# A clamd of the test's own, on a private socket over the same database.
mkdir -p "$work/clamd/tmp"
cat >"$work/clamd/clamd.conf" <<CONF
LocalSocket $work/clamd/clamd.ctl
DatabaseDirectory $db
TemporaryDirectory $work/clamd/tmp
LogFile $work/clamd/clamd.log
Foreground yes
CONF
clamd_binary=$(command -v clamd || echo /usr/sbin/clamd)
"$clamd_binary" -c "$work/clamd/clamd.conf" >/dev/null 2>&1 &
clamd_pid=$!
for _ in $(seq 600); do
  [[ -S $work/clamd/clamd.ctl ]] && break
  kill -0 "$clamd_pid" 2>/dev/null || fail "clamd did not start: $(cat "$work/clamd/clamd.log")"
  sleep 0.1
done
[[ -S $work/clamd/clamd.ctl ]] || fail "clamd did not open its socket"
# The machine's clamd.conf, as the program sees it, is the test's: no [Engine] setting at all.
sed -i "s|^ClamdConfig=.*|ClamdConfig=$work/clamd/clamd.conf|" "$work/host.ini"
rm -f "$program/UserSettings.ini"
tvx engine | grep -q "^clamd	in use	" || fail "tvx engine does not use the test's clamd: $(tvx engine)"
check_drive "clamd, ClamAV's test files" E "$e"
check_drive "clamd, our drive" F "$f"
echo "tvx finds what clamscan finds"

#!/usr/bin/env bash
# A clean machine built from real Windows files: the programs and libraries Wine ships (PE files
# with Windows' own names: svchost.exe, explorer.exe, services.exe, rundll32.exe, ntdll.dll, ...)
# laid out as C:\Windows\System32 (64-bit), C:\Windows\SysWOW64 (32-bit) and C:\Windows, a
# second disk holding an install disc's files, and an owner's documents stick. The memory scan,
# the fixed-drive scan and the removable-drive scan (`tvx scan`) must find nothing and change
# nothing: the script prints the files laid out, the findings and the entries changed, and exits
# 1 when there is a finding or a change.
#
# usage: bench/clean_corpus.sh [BUILD_DIR]
#   BUILD_DIR  the build tree holding bin/tvx and the encrypted data files (default: build)
# Wine's files come from the Debian package wine64 (installed with apt-get when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
case $build in -h|--help) sed -n '2,12p' "$0"; exit 0 ;; esac
tvx=$build/bin/tvx
[[ -x $tvx ]] || { echo "clean_corpus: $tvx not built" >&2; exit 2; }
[[ -f $build/bin/kernel.dll ]] || { echo "clean_corpus: $build/bin has no data files" >&2; exit 2; }

wine_lib=/usr/lib/x86_64-linux-gnu/wine
if [[ ! -d $wine_lib/x86_64-windows ]]; then
  sudo=; [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends wine64 >&2
fi

work=$(mktemp -d /var/tmp/tvx-clean-corpus-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/reg" "$work/temp" "$work/xdg" "$work/c/Windows/System32" \
  "$work/c/Windows/SysWOW64" "$work/d" "$work/e"
chmod 700 "$work/temp"
cp "$build"/bin/tvx "$build"/bin/wipob.bin "$build"/bin/kernel.dll "$work/prog/"
cp "$build"/bin/def00?.bin "$build"/bin/tol00?.bin "$build"/bin/Lang*.ini "$work/prog/" 2>/dev/null || true
[[ -d $build/bin/Lang ]] && cp -r "$build/bin/Lang" "$work/prog/"

# Windows as Wine lays it out: the 64-bit files in System32, the 32-bit ones in SysWOW64, and
# the programs Windows also keeps in its own folder.
cp "$wine_lib"/x86_64-windows/* "$work/c/Windows/System32/"
[[ -d $wine_lib/i386-windows ]] && cp "$wine_lib"/i386-windows/* "$work/c/Windows/SysWOW64/"
for program in explorer.exe notepad.exe regedit.exe winhlp32.exe hh.exe; do
  [[ -f $work/c/Windows/System32/$program ]] && cp "$work/c/Windows/System32/$program" "$work/c/Windows/"
done
mkdir -p "$work/c/Windows/System32/drivers/etc" "$work/c/Users/bob/Desktop"
printf '127.0.0.1 localhost\r\n' > "$work/c/Windows/System32/drivers/etc/hosts"
printf 'call the bank\r\n' > "$work/c/Users/bob/Desktop/todo.txt"

# An install disc copied to a second disk: its Autorun.inf sets an icon.
printf '[autorun]\r\nopen=setup.exe\r\nicon=setup.ico\r\n' > "$work/d/autorun.inf"
cp "$work/c/Windows/System32/msiexec.exe" "$work/d/setup.exe"
printf 'icon' > "$work/d/setup.ico"

# The owner's stick: documents, a portable program, a script and shortcuts of their own.
mkdir -p "$work/e/Documents" "$work/e/Apps/Notepad" "$work/e/Photos"
printf '[autorun]\r\nlabel=Bob\r\nicon=bob.ico\r\n' > "$work/e/autorun.inf"
printf 'icon' > "$work/e/bob.ico"
printf 'Minutes of the May meeting.\r\n' > "$work/e/Documents/minutes.txt"
printf 'Budget 2026\r\n' > "$work/e/Documents/budget.csv"
printf 'not really a photo\n' > "$work/e/Photos/holiday.jpg"
cp "$work/c/Windows/notepad.exe" "$work/e/Apps/Notepad/notepad.exe"
printf 'WScript.Echo "copying"\r\n' > "$work/e/backup.vbs"

cat > "$work/host.ini" <<EOF
[Drives]
C=fixed,$work/c
D=fixed,$work/d
E=removable,$work/e
T=fixed,$work/temp
[Folders]
Windows=C:\\Windows
System=C:\\Windows\\System32
Temp=T:\\
[Registry]
Machine=$work/reg/machine.db
User=$work/reg/user.db
[System]
LanguageId=0x0409
EOF
export TORNAVEX_HOST=$work/host.ini XDG_CONFIG_HOME=$work/xdg

# Every entry of the three drives with its attributes (one `tvx attrib` over all of them) and its
# contents' checksum.
state() {
  find "$work/c" "$work/d" "$work/e" -print0 | sort -z | xargs -0 "$work/prog/tvx" attrib 2>&1 | sort
  find "$work/c" "$work/d" "$work/e" -type f -print0 | sort -z | xargs -0 sha1sum
}
state > "$work/before"
files=$(cd "$work" && find c d e -type f | wc -l)
pe_files=$(find "$work/c/Windows" -type f \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.sys' \
  -o -iname '*.com' -o -iname '*.scr' -o -iname '*.cpl' -o -iname '*.drv' \) | wc -l)

status=0
"$work/prog/tvx" scan > "$work/rows" 2> "$work/errors" < /dev/null || status=$?
state > "$work/after"
findings=$(wc -l < "$work/rows")
changed=$(diff "$work/before" "$work/after" | grep -c '^[<>]' || true)

echo "files laid out:   $files ($pe_files Windows programs and libraries from Wine)"
echo "findings:         $findings"
echo "entries changed:  $changed"
echo "tvx scan status:  $status"
if [[ $findings -gt 0 ]]; then cat "$work/rows"; fi
if [[ $changed -gt 0 ]]; then diff "$work/before" "$work/after" | head -40; fi
[[ $findings -eq 0 && $changed -eq 0 && $status -eq 0 ]] || exit 1

#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it into a throw-away root with dpkg
# (`dpkg --root` over an empty dpkg database when run as root, else `dpkg-deb -x`) and runs the
# installed tvx there, as a user who cannot write the program folder, on a small machine of its
# own: a fixed drive C: and a removable drive E: carrying the EICAR test file.
# usage: package_test.sh BUILD_DIR      (exit status 77: skipped)
set -euo pipefail
build=$(realpath "${1:?usage: package_test.sh BUILD_DIR}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tornavex-package-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Built under a packager's loose umask: no installed folder or file may follow it.
(umask 002 && TVX_VERSION=1.2.3 "$source_dir/scripts/package" --no-build "$build" "$work" \
  >/dev/null)
deb=$work/tornavex_1.2.3_$(dpkg-architecture -qDEB_HOST_ARCH).deb
[[ -f $deb ]] || fail "no package at $deb"
writable=$(dpkg-deb -c "$deb" |
  awk 'substr($1, 1, 1) != "l" && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w") {print $NF}')
[[ -z $writable ]] || fail "group- or other-writable in the package: $writable"
[[ $(dpkg-deb -c "$deb" | awk '$NF == "./var/lib/tornavex/" {print $1}') == drwxr-xr-x ]] ||
  fail "/var/lib/tornavex is not installed with mode 0755"

depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libsqlite3 libssl libstdc++6 libmount1 libudev1 libblkid1; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb --field "$deb" Recommends) == *"clamav-daemon, clamav-freshclam"* ]] ||
  fail "Recommends lacks ClamAV's daemon and updater: $(dpkg-deb --field "$deb" Recommends)"
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) == /etc/default/tornavex-station ]] ||
  fail "/etc/default/tornavex-station is not a conffile"

# The installed tree.
root=$work/root
if [[ $(id -u) == 0 ]]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The empty root has none of the libraries: their absence is expected, and only reported.
  dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg --root -i failed: $(cat "$work/dpkg.log")"
  [[ $(dpkg --root="$root" -s tornavex | sed -n 's/^Status: //p') == "install ok installed" ]] ||
    fail "dpkg does not record the package as installed"
else
  dpkg-deb -x "$deb" "$root"
  chmod -R a-w "$root/usr/lib/tornavex"
fi
[[ $(stat -c %a "$root/var/lib/tornavex") == 755 ]] ||
  fail "/var/lib/tornavex is installed with mode $(stat -c %a "$root/var/lib/tornavex")"
for file in usr/lib/tornavex/tvx usr/lib/tornavex/wipob.bin usr/lib/tornavex/kernel.dll \
  usr/lib/tornavex/Lang/ENGLISH.ini usr/lib/tornavex/Process.dat usr/lib/tornavex/Eject.exe \
  usr/share/applications/tornavex.desktop usr/share/icons/hicolor/48x48/apps/tornavex.png \
  usr/share/man/man1/tvx.1.gz usr/share/man/man1/tornavex.1.gz \
  usr/share/bash-completion/completions/tvx \
  usr/share/polkit-1/actions/org.tornavex.usb-policy.policy \
  usr/lib/systemd/system/tornavex-station.service etc/default/tornavex-station; do
  [[ -e $root/$file ]] || fail "$file is not installed"
done
[[ $(readlink "$root/usr/bin/tvx") == ../lib/tornavex/tvx ]] || fail "/usr/bin/tvx is no link"
[[ -x $root/usr/lib/tornavex/Eject.exe ]] || fail "Eject.exe lost its execute bit"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/tornavex/tvx</annotate>' \
  "$root/usr/share/polkit-1/actions/org.tornavex.usb-policy.policy" ||
  fail "the polkit action does not name the installed tvx"
grep -q '^ExecStart=/usr/lib/tornavex/tvx watch \$TVX_STATION_ARGS$' \
  "$root/usr/lib/systemd/system/tornavex-station.service" ||
  fail "the station service does not start the installed tvx"

# A small machine: the program runs as a user other than the owner of the program folder.
machine=$work/machine
mkdir -p "$machine/c/Windows/System32" "$machine/c/Temp" "$machine/e/Documents" \
  "$machine/registry" "$machine/config"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$machine/e/eicar.com"
printf 'minutes\n' >"$machine/e/Documents/minutes.txt"
cat >"$machine/host.ini" <<HOST
[Drives]
C=fixed,$machine/c
E=removable,$machine/e
[Folders]
Temp=C:\\Temp
[Registry]
Machine=$machine/registry/machine.db
User=$machine/registry/user.db
[System]
LanguageId=0x0409
[ClamAV]
ClamdConfig=$machine/no-clamd.conf
Database=$machine/no-clamav-db
HOST
run=()
if [[ $(id -u) == 0 ]]; then
  chown -R nobody "$machine"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 700 "$machine/c/Temp"
tvx() {
  "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$machine" XDG_CONFIG_HOME="$machine/config" \
    TORNAVEX_HOST="$machine/host.ini" "$root/usr/bin/tvx" "$@"
}

# The installed program runs: its version (tvx help where this tvx has no --version yet).
status=0
version=$(tvx --version 2>&1) || status=$?
if [[ $status == 0 ]]; then
  [[ $version == *[0-9].[0-9]* ]] || fail "tvx --version gives no version: $version"
elif [[ $version == *"unknown"* || $version == *"usage"* || $version == *"Usage"* ]]; then
  tvx help >/dev/null || fail "tvx help failed in the installed tree"
else
  fail "tvx --version failed ($status): $version"
fi
tvx help | grep -q '^  scan ' || fail "tvx help does not list scan"
tvx engine | grep -q '^own	loaded	' || fail "tvx engine does not show our own signatures"
status=0
output=$(tvx scan 2>&1) || status=$?
[[ $status == 1 ]] || fail "tvx scan exit status $status (1 expected): $output"
[[ $output == *'E:\eicar.com'*Removed* ]] || fail "tvx scan does not report the EICAR file: $output"
[[ ! -e $machine/e/eicar.com ]] || fail "the EICAR file is still on E:"
[[ $(cat "$machine/e/Documents/minutes.txt") == minutes ]] || fail "the owner's file changed"

# Settings go to the user's folder; the program folder stays as installed.
tvx settings EntireUSBDrive on >/dev/null
grep -qi 'EntireUSBDrive *= *1' "$machine/config/tornavex/UserSettings.ini" ||
  fail "the setting was not written to \$XDG_CONFIG_HOME/tornavex"
[[ ! -e $root/usr/lib/tornavex/UserSettings.ini ]] || fail "the program folder was written"
echo "package test passed: $(basename "$deb")"

#!/usr/bin/env bash
# The Windows installer as a Windows user meets it, under Wine in a throwaway prefix of its own
# (under WORK_DIR, removed on every exit with the wineserver that served it): msiexec installs it
# silently; its files, manifests and HKLM keys are there; the installed host answers --version and
# a getVersion frame; orbelin-register lists the three registrations as sound and writes the
# same manifests; a newer version replaces it and an older one is refused; msiexec /x leaves the
# prefix's Program Files and HKLM\Software as they were before. Then, with the prefix's Program
# Files folder moved elsewhere, the installer puts everything there and the manifests still lead
# the browsers (and orbelin-register) to the installed host.
# Usage: windows-installer.sh WINDOWS_BUILD WXS WORK_DIR WINE64 WINESERVER WIXL VERSION
set -euo pipefail
windows_build=$(realpath "$1") wxs=$(realpath "$2") work=$3
export WINE64=$4 WINESERVER=$5
wixl=$6 version=$7
fail() {
  echo "FAILED: $*"
  [ -z "${prefix:-}" ] || tail -n 20 "$prefix.log"
  exit 1
}
# The installer of the version under test, not whatever other version's lies beside it.
msi=$windows_build/orbelin-plugin-windows-$version.msi
[ -f "$msi" ] || fail "no $(basename "$msi") in $windows_build (scripts/build-windows.sh makes it)"
manifests=$windows_build/installer

mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$(mktemp -d "$work/prefix.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$prefix" "$prefix.log"
}
trap cleanup EXIT
trap 'fail "line $LINENO: a command failed (status $?)"' ERR
trap 'exit 143' TERM
trap 'exit 130' INT
wine() { "$WINE64" "$@" </dev/null 2>>"$prefix.log"; }

# A new prefix takes most of a minute; Wine's own processes get a log, not our output. One server
# for the whole test, so that Wine's services start once: each new start adds to the registry.
"$WINESERVER" --persistent </dev/null >"$prefix.log" 2>&1
"$WINE64" wineboot --init </dev/null >>"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "wineboot"; }
folder="$prefix/drive_c/Program Files/Orbelin"
# What the prefix holds before: the installer must leave it the same.
state() {
  (cd "$prefix/drive_c/Program Files" && find . | sort)
  wine reg export 'HKLM\Software' "C:\\state.reg" >/dev/null
  # The export's text, without its time-stamp lines (Wine writes one per key), and without the
  # keys the system keeps for itself: the Windows Installer's bookkeeping, which the installer
  # service keeps once it has run, and Wine's record of the machine's network interfaces, which
  # its network service writes when it first runs (at any time, also mid-test).
  iconv -f UTF-16LE -t UTF-8 "$prefix/drive_c/state.reg" | tr -d '\r' | awk '
    /^\[/ { own = $0 ~ /^\[HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?(Classes\\Installer|Microsoft\\Windows\\CurrentVersion\\Installer|Microsoft\\Windows NT\\CurrentVersion\\NetworkCards)[]\\]/ }
    !own && !/^#time=/ && !/^$/'
  rm -f "$prefix/drive_c/state.reg"
}
# Wine's services go on filling the registry for a while after wineboot returns: the state
# before is the first that two looks a second apart agree on.
before=$(state)
for attempt in $(seq 30); do
  sleep 1
  again=$(state)
  [ "$again" != "$before" ] || break
  before=$again
  [ "$attempt" -lt 30 ] || fail "the new prefix's registry did not settle in 30 s"
done

cp "$msi" "$prefix/drive_c/orbelin.msi"
wine msiexec /i 'C:\orbelin.msi' /qn || fail "msiexec /i exited with status $?"
for file in orbelin-plugin.exe orbelin-register.exe com.orbelin.plugin.chromium.json \
            com.orbelin.plugin.firefox.json; do
  [ -f "$folder/$file" ] || fail "$file is not in Program Files\\Orbelin after the install"
done
for family in chromium firefox; do
  cmp -s "$manifests/com.orbelin.plugin.$family.json" "$folder/com.orbelin.plugin.$family.json" ||
    fail "the installed $family manifest is not the one built"
done
echo "installed: $(cd "$folder" && ls | tr '\n' ' ')"

# Each browser's key, read as the browser reads it: the default value names the manifest.
for entry in 'Google\Chrome:chromium' 'Microsoft\Edge:chromium' 'Mozilla:firefox'; do
  key="HKLM\\Software\\${entry%%:*}\\NativeMessagingHosts\\com.orbelin.plugin"
  want="C:\\Program Files\\Orbelin\\com.orbelin.plugin.${entry##*:}.json"
  got=$(wine reg query "$key" /ve | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p') || true
  [ "$got" = "$want" ] || fail "$key: \"$got\", not \"$want\""
  echo "reg query $key: $got"
done

# The host a browser starts for the manifest that KEY names: the manifest's "path", taken from the
# manifest's own folder when it is relative, as Chromium and Firefox take it on Windows.
manifest_host() {
  local manifest file path
  manifest=$(wine reg query "$1" /ve | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p') || true
  file=$prefix/drive_c/$(tr '\\' / <<<"${manifest#C:\\}")
  path=$(sed -n 's/^  "path": "\(.*\)",$/\1/p' "$file" 2>/dev/null | sed 's/\\\\/\\/g')
  [ -n "$path" ] || fail "$1 names \"$manifest\", which holds no host path"
  case "$path" in
    [A-Za-z]:\\* | \\*) echo "$path" ;;
    *) echo "${manifest%\\*}\\$path" ;;
  esac
}
# Its --version and the reply to one getVersion frame (a 32-bit little-endian length, the JSON,
# then end of input).
check_host() {
  local host=$1 shown reply body='{"call":"getVersion"}'
  shown=$(wine "$host" --version | tr -d '\r')
  [ "$shown" = "$version" ] || fail "the installed host's --version gives \"$shown\""
  reply=$(printf "\\x$(printf %02x ${#body})\\x00\\x00\\x00%s" "$body" |
    "$WINE64" "$host" 2>>"$prefix.log" | tail -c +5)
  [[ "$reply" == *'"call":"getVersion"'* && "$reply" == *"\"version\":\"$version\""* &&
     "$reply" == *'"platform":"windows"'* ]] || fail "the getVersion reply is \"$reply\""
  echo "the installed host $host: --version $shown, getVersion $reply"
}
key_of() { echo "HKLM\\Software\\$1\\NativeMessagingHosts\\com.orbelin.plugin"; }

host=$(manifest_host "$(key_of 'Google\Chrome')")
[ "$host" = 'C:\Program Files\Orbelin\orbelin-plugin.exe' ] ||
  fail "the Chromium manifest leads to $host"
[ "$(manifest_host "$(key_of Mozilla)")" = "$host" ] || fail "the Firefox manifest leads elsewhere"
check_host "$host"

# orbelin-register reads the keys and manifests the installer wrote as it reads its own.
listed=$(wine 'C:\Program Files\Orbelin\orbelin-register.exe' list | tr -d '\r') ||
  { echo "$listed"; fail "orbelin-register list finds a problem in the installed registrations"; }
for browser in chrome edge firefox; do
  grep -qx "$browser (system): C:\\\\Program Files\\\\Orbelin\\\\com.orbelin.plugin.*json" \
    <<<"$listed" || { echo "$listed"; fail "orbelin-register list shows no $browser registration"; }
done
[ "$(grep -c '^  host: C:\\Program Files\\Orbelin\\orbelin-plugin.exe$' <<<"$listed")" = 3 ] ||
  { echo "$listed"; fail "orbelin-register list does not show the installed host three times"; }
echo "orbelin-register list: chrome, edge and firefox registered (system) for the installed host"
# The same registration made by orbelin-register writes the same bytes into the same files.
for entry in chrome:chromium firefox:firefox; do
  built="$manifests/com.orbelin.plugin.${entry##*:}.json"
  ids=$(sed -n 's|^    "\(chrome-extension://\)\{0,1\}\([^"/]*\)/\{0,1\}",\{0,1\}$|--extension-id \2|p' "$built")
  # shellcheck disable=SC2086  # one word per option and id
  wine 'C:\Program Files\Orbelin\orbelin-register.exe' register --system --browser "${entry%%:*}" \
    $ids >/dev/null || fail "orbelin-register register --system --browser ${entry%%:*} $ids"
  cmp -s "$built" "$folder/com.orbelin.plugin.${entry##*:}.json" ||
    fail "orbelin-register writes another ${entry##*:} manifest than the installer's: $(diff \
      "$built" "$folder/com.orbelin.plugin.${entry##*:}.json")"
done
echo "orbelin-register register --system writes the installer's manifests byte for byte"

# The next version, made from the same files: it replaces this one (one product left), and this
# one, older now, is refused. MSI compares the first three fields of a version.
# A query of that key once failed with status 1 and no word on a loaded machine, right after the
# install: it is asked again, and its own words are shown when it keeps failing.
products() {
  local listing attempt
  for attempt in 1 2 3 4 5; do
    if listing=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>&1); then
      tr -d '\r' <<<"$listing" | sed -n 's/.*\\\({[0-9A-F-]*}\)$/\1/p'
      return 0
    fi
    sleep 1
  done
  echo "reg query of the installed products failed five times: $listing" >&2
  return 1
}
installed=$(products)
(cd "$windows_build" && "$wixl" -a x64 -D Version=99.0.0.0 -D ProductCode=$(cat /proc/sys/kernel/random/uuid) \
  -D Stage=installer/stage -D Manifests=installer -o "$prefix/drive_c/newer.msi" "$wxs") ||
  fail "wixl could not make the next version"
wine msiexec /i 'C:\newer.msi' /qn || fail "msiexec /i of the next version exited with status $?"
newer=$(products)
[ "$(wc -l <<<"$newer")" = 1 ] && [ "$newer" != "$installed" ] ||
  fail "after the upgrade the installed products are $newer (before: $installed)"
[ -f "$folder/orbelin-plugin.exe" ] || fail "the upgrade left no host"
! wine msiexec /i 'C:\orbelin.msi' /qn || fail "the older installer ran over the newer one"
[ "$(products)" = "$newer" ] || fail "the refused older installer changed the installed products"
echo "upgrade: the next version replaced this one; this one, older, was refused"

wine msiexec /x 'C:\newer.msi' /qn || fail "msiexec /x exited with status $?"
rm -f "$prefix/drive_c/orbelin.msi" "$prefix/drive_c/newer.msi"
after=$(state)
[ "$after" = "$before" ] ||
  fail "the uninstall left the prefix changed: $(diff <(echo "$before") <(echo "$after"))"
echo "uninstalled: Program Files and HKLM\\Software ($(wc -l <<<"$after") lines) are as they" \
  "were before the install"

# Program Files elsewhere, as Windows may have it on another machine: the installer follows the
# folder, and the manifests, which name the host relative to their own folder, follow with it.
elsewhere='C:\Apps'
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir /t REG_SZ \
  /d "$elsewhere" /f >/dev/null
mkdir -p "$prefix/drive_c/Apps"
cp "$msi" "$prefix/drive_c/orbelin.msi"
wine msiexec /i 'C:\orbelin.msi' /qn || fail "msiexec /i with Program Files in $elsewhere: status $?"
[ -f "$prefix/drive_c/Apps/Orbelin/orbelin-plugin.exe" ] ||
  fail "with Program Files in $elsewhere the host is not in $elsewhere\\Orbelin"
for entry in 'Google\Chrome' 'Microsoft\Edge' 'Mozilla'; do
  led=$(manifest_host "$(key_of "$entry")")
  [ "$led" = "$elsewhere\\Orbelin\\orbelin-plugin.exe" ] ||
    fail "with Program Files in $elsewhere, $(key_of "$entry")'s manifest leads to $led"
done
check_host "$elsewhere\\Orbelin\\orbelin-plugin.exe"
listed=$(wine "$elsewhere\\Orbelin\\orbelin-register.exe" list | tr -d '\r') ||
  { echo "$listed"; fail "orbelin-register list finds a problem with Program Files in $elsewhere"; }
[ "$(grep -c "^  host: C:\\\\Apps\\\\Orbelin\\\\orbelin-plugin.exe$" <<<"$listed")" = 3 ] ||
  { echo "$listed"; fail "orbelin-register list does not show the host in $elsewhere three times"; }
wine msiexec /x 'C:\orbelin.msi' /qn || fail "msiexec /x with Program Files in $elsewhere: status $?"
[ ! -e "$prefix/drive_c/Apps/Orbelin" ] || fail "the uninstall left $elsewhere\\Orbelin"
echo "Program Files in $elsewhere: installed there, the three manifests lead to its host, removed"

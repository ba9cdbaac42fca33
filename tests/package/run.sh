#!/usr/bin/env bash
# The Debian package as a user meets it: made by CPack, checked by lintian, installed with
# dpkg -i; its files, modes and udev rule checked; the installed host run; a system registration
# made; purged; nothing left. It installs into this machine, so it runs only as root, refuses to
# replace anything that is there before it, and removes what it installed on every exit.
# Usage: run.sh BUILD_DIR WORK_DIR. Exit 77 (skipped) when it cannot run without harm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 work=$2
package=orbelin
host=/usr/bin/orbelin-plugin
register=/usr/bin/orbelin-register
chromium_id=kliinmakdjiljcjiijpnfdmimailljih
firefox_id=demo@orbelin.example

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the package test installs into this machine with dpkg and needs root"
for tool in cpack dpkg-deb dpkg lintian udevadm unshare flock; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (scripts/setup.sh installs it from scripts/packages/package.txt)"
done
# One package test at a time on a machine, whichever tree it comes from: a second one waits. The
# lock file stays in /run/lock (a tmpfs, for such files): removing it would let two in at once.
exec 9>/run/lock/orbelin-package-test.lock
flock -w 240 9 || skip "another package test has held the machine for four minutes"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  skip "a package $package is installed on this machine already; the test would replace it"
fi

# Lintian's errors and warnings fail the test, every one of them; its notes (I:) do not. Those it
# gives today: hardening-no-bindnow and hardening-no-fortify-functions (the build takes CMake's
# flags, not dpkg-buildflags'), binary-has-unneeded-section, spelling-error-in-binary ("Notifiy"
# of a log line of the host's, kept as it is written; "buil", a piece of the key "build" that the
# compiler stores in parts), package-contains-documentation-outside-usr-share-doc (the client's
# README and the demo's page, which belong with them).

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" -G DEB >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb=$(ls "$work"/*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "made $(basename "$deb")"

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
# System manifests a test registration writes; with the folders it may make.
manifests=(/etc/opt/chrome/native-messaging-hosts /etc/chromium/native-messaging-hosts
           /etc/opt/edge/native-messaging-hosts /usr/lib/mozilla/native-messaging-hosts)
for path in "${files[@]}"; do
  [ ! -e "$path" ] || skip "$path exists already (an install by hand?); the test would remove it"
done
for folder in "${manifests[@]}"; do
  [ ! -e "$folder/com.orbelin.plugin.json" ] ||
    skip "$folder/com.orbelin.plugin.json exists already; the test would replace it"
done
# What exists before the test, to compare with what is left after it.
before=$(for folder in "${manifests[@]}" /etc/opt /usr/share/orbelin /usr/share/doc/$package; do
  for f in "$folder" "${folder%/*}"; do [ -e "$f" ] && echo "$f"; done; done | sort -u)

installed=false
cleanup() {
  if $installed; then dpkg --purge "$package" >/dev/null 2>&1 || true; fi
  for folder in "${manifests[@]}"; do
    if grep -qs "\"path\": \"$host\"" "$folder/com.orbelin.plugin.json"; then
      rm -f "$folder/com.orbelin.plugin.json"
    fi
  done
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

lintian --fail-on error,warning --tag-display-limit 0 "$deb" \
  2> >(grep -v 'running with root privileges' >&2) || fail "lintian found faults (above)"
echo "lintian: no error or warning"

# The rule's match, seen by udevadm test on a fake sysfs (mounted over /sys in a mount namespace
# of its own, with /dev and /run of its own for what udevadm writes): a reader's hidraw node of
# vendor 0x0acd, and another vendor's. Prints the device's udev tags.
udev_tags() {
  local vendor=$1 fake="$work/sys-$1"
  rm -rf "$fake"
  bash "$here/fake-hidraw.sh" "$fake" "$vendor"
  unshare --mount bash -c "mount --bind '$fake' /sys && mount -t tmpfs none /run &&
      mount -t tmpfs none /dev &&
      SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/class/hidraw/hidraw0" \
    2>/dev/null | sed -n 's/^TAGS=//p'
}
[[ "$(udev_tags 0acd)" != *:uaccess:* ]] || fail "a reader's node has uaccess before the install"

dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; fail "dpkg -i"; }
installed=true
echo "installed $package $version"

for path in "${files[@]}"; do [ -f "$path" ] || fail "$path is missing after the install"; done
listed=$(dpkg -L "$package")
for wanted in "$host" "$register" /usr/lib/udev/rules.d/70-orbelin-readers.rules \
              /usr/share/man/man1/orbelin-plugin.1.gz /usr/share/man/man1/orbelin-register.1.gz \
              /usr/share/doc/$package/BROWSERS.md /usr/share/doc/$package/copyright \
              /usr/share/orbelin/client/orbelin.js /usr/share/orbelin/extension/manifest.json; do
  grep -qxF "$wanted" <<<"$listed" || fail "the package has no $wanted"
done
for unwanted in orbelin-plugin-sim virtual-reader orbelin-client; do
  ! grep -q "/$unwanted\$" <<<"$listed" || fail "the package carries the development tool $unwanted"
done
for path in "${files[@]}"; do
  mode=$(stat -c '%a %U:%G' "$path")
  case "$path" in
    /usr/bin/*) [ "$mode" = "755 root:root" ] || fail "$path: $mode, not 755 root:root" ;;
    *) [ "$mode" = "644 root:root" ] || fail "$path: $mode, not 644 root:root" ;;
  esac
done

tags=$(udev_tags 0acd)
[[ "$tags" == *:uaccess:* ]] || fail "a reader's hidraw node gets no uaccess tag (tags: $tags)"
[[ "$(udev_tags 1234)" != *:uaccess:* ]] || fail "another vendor's hidraw node gets uaccess"
echo "udev: a reader's hidraw node is tagged $tags; another vendor's is not tagged uaccess"

[ "$("$host" --version)" = "$version" ] || fail "$host --version is not the package's $version"
self_test=$("$host" --self-test 2>/dev/null) || { echo "$self_test"; fail "$host --self-test"; }
grep -qx 'platform=linux' <<<"$self_test" || fail "the installed host is not the Linux one"
grep -qx 'selftest=OK' <<<"$self_test" || fail "the self-test did not pass"
echo "the installed host: version $version, platform linux, self-test OK"

# orbelin-register's own table of system folders is the one that the package's postrm clears.
shown=$("$register" list | sed -n 's/^[a-z]* (system): not registered (\(.*\))$/\1/p' | sort -u)
[ "$shown" = "$(printf '%s\n' "${manifests[@]}" | sort -u)" ] ||
  fail "orbelin-register's system folders differ from the package's: $shown"
# The one command a deployment runs; the purge takes away what it wrote.
for browser in chrome chromium edge; do
  "$register" register --system --browser "$browser" --extension-id "$chromium_id" >/dev/null
done
"$register" register --system --browser firefox --extension-id "$firefox_id" >/dev/null
[ "$("$register" list | grep -c "^[a-z]* (system): registered ")" -ge 4 ] ||
  fail "the system registrations are not listed"

dpkg --purge "$package" >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; fail "purge"; }
installed=false
! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || fail "still installed"
for path in "${files[@]}"; do [ ! -e "$path" ] || fail "$path is left after the purge"; done
for folder in "${manifests[@]}"; do
  [ ! -e "$folder/com.orbelin.plugin.json" ] || fail "$folder/com.orbelin.plugin.json is left"
done
after=$(for folder in "${manifests[@]}" /etc/opt /usr/share/orbelin /usr/share/doc/$package; do
  for f in "$folder" "${folder%/*}"; do [ -e "$f" ] && echo "$f"; done; done | sort -u)
[ "$after" = "$before" ] || fail "folders left or gone after the purge: $(diff <(echo "$before") <(echo "$after"))"
[[ "$(udev_tags 0acd)" != *:uaccess:* ]] || fail "a reader's node keeps uaccess after the purge"
echo "purged: no file, manifest or folder of the package is left"

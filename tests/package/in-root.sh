#!/usr/bin/env bash
# The package as a user meets it, run as root inside the throwaway root (tests/package/run.sh
# enters it with enter.sh): installed with dpkg -i; its files, modes and udev rule checked; the
# installed host run; a system registration made; purged; nothing left.
# Usage: in-root.sh DEB FAKE_HIDRAW_SCRIPT
set -euo pipefail
deb=$1 fake_hidraw=$2
package=orbelin
host=/usr/bin/orbelin-plugin
register=/usr/bin/orbelin-register
chromium_id=kliinmakdjiljcjiijpnfdmimailljih
firefox_id=demo@orbelin.example
fail() { echo "FAILED: $*"; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
# The system folders of orbelin-register's browser table, which the package's postrm clears.
manifests=(/etc/opt/chrome/native-messaging-hosts /etc/chromium/native-messaging-hosts
           /etc/opt/edge/native-messaging-hosts /usr/lib/mozilla/native-messaging-hosts)
folders() {
  for folder in "${manifests[@]}" /etc/opt /usr/share/orbelin /usr/share/doc/$package; do
    for f in "$folder" "${folder%/*}"; do [ -e "$f" ] && echo "$f"; done
  done | sort -u
}
before=$(folders)

# The rule's match, seen by udevadm test on a fake sysfs (mounted over /sys in a mount namespace
# of its own, with /dev and /run of its own for what udevadm writes): a reader's hidraw node of
# vendor 0x0acd, and another vendor's. Prints the device's udev tags; fails when udevadm could
# not look at the device at all, so that "no uaccess tag" is never the result of a test that did
# not run.
udev_tags() {
  local vendor=$1 fake=/var/tmp/sys-$1 seen
  rm -rf "$fake"
  bash "$fake_hidraw" "$fake" "$vendor"
  # --propagation unchanged: in the root, / is no mount point whose propagation could change.
  seen=$(unshare --mount --propagation unchanged bash -c "mount --bind '$fake' /sys &&
      mount -t tmpfs none /run && mount -t tmpfs none /dev &&
      SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/class/hidraw/hidraw0" 2>&1) ||
    true
  grep -qx 'SUBSYSTEM=hidraw' <<<"$seen" ||
    { echo "udevadm test saw no hidraw node: $seen"; return 1; }
  sed -n 's/^TAGS=//p' <<<"$seen"
}
tags=$(udev_tags 0acd) || fail "$tags"
[[ "$tags" != *:uaccess:* ]] || fail "a reader's node has uaccess before the install"

dpkg -i "$deb" >/var/tmp/dpkg-install.log 2>&1 || { cat /var/tmp/dpkg-install.log; fail "dpkg -i"; }
echo "installed $package $version"

for path in "${files[@]}"; do [ -f "$path" ] || fail "$path is missing after the install"; done
listed=$(dpkg -L "$package")
for wanted in "$host" "$register" /usr/lib/udev/rules.d/70-orbelin-readers.rules \
              /usr/share/man/man1/orbelin-plugin.1.gz /usr/share/man/man1/orbelin-register.1.gz \
              /usr/share/doc/$package/USER-GUIDE.md /usr/share/doc/$package/BROWSERS.md \
              /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz \
              /usr/share/lintian/overrides/$package \
              /usr/share/orbelin/client/orbelin.js /usr/share/orbelin/extension/manifest.json; do
  grep -qxF "$wanted" <<<"$listed" || fail "the package has no $wanted"
done
for unwanted in orbelin-plugin-sim virtual-reader orbelin-client README.md ARCHITECTURE.md; do
  ! grep -q "/usr/s\?bin/$unwanted\$\|/doc/$package/$unwanted\$" <<<"$listed" ||
    fail "the package carries the developers' $unwanted"
done
for path in "${files[@]}"; do
  mode=$(stat -c '%a %U:%G' "$path")
  case "$path" in
    /usr/bin/*) [ "$mode" = "755 root:root" ] || fail "$path: $mode, not 755 root:root" ;;
    *) [ "$mode" = "644 root:root" ] || fail "$path: $mode, not 644 root:root" ;;
  esac
done

tags=$(udev_tags 0acd) || fail "$tags"
[[ "$tags" == *:uaccess:* ]] || fail "a reader's hidraw node gets no uaccess tag (tags: $tags)"
other=$(udev_tags 1234) || fail "$other"
[[ "$other" != *:uaccess:* ]] || fail "another vendor's hidraw node gets uaccess"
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

dpkg --purge "$package" >/var/tmp/dpkg-purge.log 2>&1 || { cat /var/tmp/dpkg-purge.log; fail "purge"; }
! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || fail "still installed"
for path in "${files[@]}"; do [ ! -e "$path" ] || fail "$path is left after the purge"; done
for folder in "${manifests[@]}"; do
  [ ! -e "$folder/com.orbelin.plugin.json" ] || fail "$folder/com.orbelin.plugin.json is left"
done
after=$(folders)
[ "$after" = "$before" ] ||
  fail "folders left or gone after the purge: $(diff <(echo "$before") <(echo "$after"))"
tags=$(udev_tags 0acd) || fail "$tags"
[[ "$tags" != *:uaccess:* ]] || fail "a reader's node keeps uaccess after the purge"
echo "purged: no file, manifest or folder of the package is left"

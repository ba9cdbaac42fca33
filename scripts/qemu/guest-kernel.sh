#!/usr/bin/env bash
# Fetches Debian's own kernel package (linux-image-amd64's current image) into CACHE_DIR and
# takes from it what the test guests boot: the uncompressed ELF kernel (booted directly, which
# is twice as fast as the bzImage), the three HID modules and evdev, and for the Wine guest's
# root disk the virtio block driver and ext4 with what they need. The package is fetched with
# apt-get download and kept, so later runs fetch nothing. Nothing is installed.
#
#   guest-kernel.sh CACHE_DIR
#
# Leaves CACHE_DIR/vmlinux (or CACHE_DIR/bzImage when the ELF cannot be taken out) and
# CACHE_DIR/modules/NAME.ko for each of `modules` below, and their load order in
# CACHE_DIR/modules/order. Exit 0 when ready, 77 when the package
# cannot be fetched, 1 on any other failure.
set -euo pipefail

cache=${1:?usage: guest-kernel.sh CACHE_DIR}
mkdir -p "$cache"
cd "$cache"
# Both guest tests take their kernel from one cache and may start together: one prepares it, the
# other waits and finds it ready.
exec 9>lock
flock 9

# In load order: each after the modules it needs.
modules="hid hid-generic uhid evdev virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev
  virtio_pci virtio_blk crc16 mbcache jbd2 crc32c_generic ext4"
image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
package_version() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1
}

package=$(image_package || true)
if [ -z "$package" ]; then
  # No package lists yet (a fresh machine whose set-up installed nothing): read them once.
  apt-get update -qq >/dev/null 2>&1 || true
  package=$(image_package || true)
fi
if [ -z "$package" ]; then
  echo "guest-kernel: no linux-image-amd64 package is known to apt" >&2
  exit 77
fi
version=$(package_version "$package")
# The stamp names the module list, this script and the package's version: a cache made for fewer
# modules, by another script or from an older kernel is made again from the current package.
stamp="ready-$({ echo $modules; echo "$package $version"; cat "$0"; } | sha256sum | cut -c1-16)"
[ -f "$stamp" ] && exit 0

# apt-get download writes an epoch's colon as %3a.
deb=$(ls "${package}_${version//:/%3a}"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  rm -f ./*.deb
  if ! apt-get download "$package${version:+=$version}" >download.log 2>&1; then
    cat download.log >&2
    echo "guest-kernel: cannot fetch $package $version" >&2
    exit 77
  fi
  deb=$(ls "${package}_${version//:/%3a}"_*.deb | head -n 1)
fi

rm -rf extract modules vmlinux bzImage
mkdir extract modules
patterns=('./boot/vmlinuz-*')
for name in $modules; do patterns+=("*/$name.ko*"); done
dpkg-deb --fsys-tarfile "$deb" | tar -x -C extract --wildcards "${patterns[@]}"

for name in $modules; do
  module=$(find extract -name "$name.ko*" | head -n 1)
  [ -n "$module" ] || { echo "guest-kernel: $name.ko is not in $deb" >&2; exit 1; }
  case "$module" in
    *.ko.xz) xz -dc "$module" >"modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$module" >"modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$module" >"modules/$name.ko" ;;
    *) cp "$module" "modules/$name.ko" ;;
  esac
done

# The bzImage carries the kernel as one compressed stream after its set-up code: find the
# stream's magic and decompress from there until an ELF file comes out.
bzimage=$(find extract/boot -name 'vmlinuz-*' | head -n 1)
extract_elf() {
  local magic=$1 decompress=$2 offset
  for offset in $(LC_ALL=C grep -obUaP "$magic" "$bzimage" | cut -d: -f1 | head -n 4); do
    tail -c +$((offset + 1)) "$bzimage" | $decompress >vmlinux 2>/dev/null || true
    if [ "$(head -c 4 vmlinux | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then return 0; fi
  done
  rm -f vmlinux
  return 1
}
extract_elf '\xfd\x37\x7a\x58\x5a\x00' 'xz -dc --single-stream' ||
  extract_elf '\x28\xb5\x2f\xfd' 'zstd -qdc' ||
  extract_elf '\x1f\x8b\x08' 'gzip -dc' ||
  cp "$bzimage" bzImage

echo $modules >modules/order

rm -rf extract
rm -f ready ready-*
touch "$stamp"

#!/usr/bin/env bash
# Builds the root file system of the Wine guest: a minimal Debian 12 (mmdebstrap, minbase) with
# the packages of wine-packages.txt and a Wine prefix made in it by its own wine64 at native speed
# (wine-prefix-hook.sh; wineboot under software emulation takes about a minute). The result is one
# ext4 image in CACHE_DIR, named by a hash of the package list and of the two scripts, so later
# runs only boot it; the guest boots it with -snapshot, so it stays as built.
#
#   wine-image.sh CACHE_DIR
#
# Prints the image's path. Exit 0 when ready, 77 when the packages cannot be fetched, 1 on any
# other failure. Runs as root (mmdebstrap's root mode) or, without root, in its unshare mode.
set -euo pipefail

cache=${1:?usage: wine-image.sh CACHE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
key=$(cat "$here/wine-packages.txt" "$0" "$here/wine-prefix-hook.sh" | sha256sum | cut -c1-16)
image="$cache/wine-root-$key.ext4"
if [ -f "$image" ]; then
  echo "$image"
  exit 0
fi

command -v mmdebstrap >/dev/null || { echo "wine-image: mmdebstrap is missing" >&2; exit 1; }
command -v mke2fs >/dev/null || { echo "wine-image: mke2fs is missing" >&2; exit 1; }
mkdir -p "$cache"
# One scratch folder per run, so a second build beside this one never shares a file with it.
work=$(mktemp -d "$cache/wine-image.XXXXXX")
# What mmdebstrap's root mode left mounted in the tree (a Wine process that outlives the hook can
# keep the root's /proc busy), unmounted: neither the image nor the clean-up may reach into the
# machine's own file systems through it.
unmount_below() {
  local mount
  for mount in $(awk -v top="$1/" 'index($2, top) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$mount" 2>/dev/null || true
  done
}
cleanup() {
  unmount_below "$work"
  # In root mode the tree holds root-owned files only; in unshare mode they belong to sub-ids.
  if [ "$(id -u)" = 0 ]; then
    rm -rf --one-file-system "$work"
  else
    mmdebstrap --unshare-helper rm -rf --one-file-system "$work" || rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

mode=root
[ "$(id -u)" = 0 ] || mode=unshare
packages=$(grep -v '^#' "$here/wine-packages.txt" | tr '\n' ',' | sed 's/,*$//')

status=0
mmdebstrap --mode="$mode" --variant=minbase --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --customize-hook="\"$here/wine-prefix-hook.sh\" \"\$1\"" \
  --customize-hook='grep -q DisableInput "$1/root/.wine/system.reg"' \
  --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
  bookworm "$work/root" >"$work/mmdebstrap.log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  tail -n 30 "$work/mmdebstrap.log" >&2
  if grep -q -e 'Failed to fetch' -e 'Could not resolve' -e 'Temporary failure' "$work/mmdebstrap.log"; then
    echo "wine-image: the packages cannot be fetched" >&2
    exit 77
  fi
  echo "wine-image: mmdebstrap failed (status $status)" >&2
  exit 1
fi
[ -f "$work/root/root/.wine/system.reg" ] || { echo "wine-image: no Wine prefix was made" >&2; exit 1; }
unmount_below "$work/root"

# Room for what the guest writes (Wine's registry, the tests' logs) on top of what is there.
used=$(du -sm "$work/root" | cut -f1)
helper=()
[ "$mode" = root ] || helper=(mmdebstrap --unshare-helper)
"${helper[@]}" mke2fs -q -t ext4 -L orbelin-wine -d "$work/root" "$work/image.ext4" \
  "$((used + used / 4 + 256))M" >&2
mv "$work/image.ext4" "$image"
echo "$image"

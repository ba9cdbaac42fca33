#!/usr/bin/env bash
# Boots a QEMU guest with Debian's kernel and a Debian root disk holding Wine (wine-image.sh),
# and runs the Windows host there under Wine against the kernel's real HID stack: the guest's
# test program makes devices through /dev/uhid, Wine's winebus finds their hidraw nodes through
# udev, and its HID class driver presents them to the Windows host as HID collections. One boot,
# software emulation (-accel tcg) with QEMU's default CPU model (Wine's processes crash under
# -cpu max), no network.
#
#   run-wine-guest-tests.sh WORK_DIR GUEST_TESTS PLUGIN_EXE PROBE_EXE
#
# WORK_DIR keeps the kernel package and the root image between runs; GUEST_TESTS is the static
# test program, PLUGIN_EXE the Windows host and PROBE_EXE the semaphore probe of tests/windows.
# ORBELIN_GUEST_FILTER, when set, is the guest's gtest filter; ORBELIN_WINEDEBUG, the WINEDEBUG of
# Wine's services and drivers in the guest, whose log is then shown. Exit 0 when the guest reports that
# its tests passed, 1 when they failed or the guest did not report, 77 (skipped) when QEMU, the
# kernel package or the image's packages cannot be had.
set -euo pipefail

work=${1:?usage: run-wine-guest-tests.sh WORK_DIR GUEST_TESTS PLUGIN_EXE PROBE_EXE}
tests=${2:?}
plugin=${3:?}
probe=${4:?}
here=$(cd "$(dirname "$0")" && pwd)
# Generous for a loaded two-core machine; a passing guest powers off long before.
guest_timeout=${ORBELIN_QEMU_TIMEOUT:-1800}

# shellcheck source=guest-common.sh
. "$here/guest-common.sh"
guest_prerequisites "$work" mmdebstrap mke2fs

status=0
started=$(date +%s)
image=$("$here/wine-image.sh" "$work") || status=$?
if [ $status -eq 77 ]; then
  echo "SKIPPED: the guest's Debian packages cannot be fetched"
  exit 77
fi
[ $status -eq 0 ] || { echo "FAILED: cannot build the guest's root image" >&2; exit 1; }
echo "root image $(basename "$image") ready in $(($(date +%s) - started)) s"

guest_run_folder "$work" wine-run

# The initramfs: busybox, the modules in load order, and the payload that init copies into the
# root disk: the test program, the host and the probe.
root="$run/initramfs"
mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,root,payload}
cp "$busybox_path" "$root/bin/busybox"
cp "$work"/kernel/modules/{*.ko,order} "$root/lib/modules/"
cp "$here/wine-guest-init" "$root/init"
cp "$here/wine-guest-run" "$root/payload/"
chmod 755 "$root/init" "$root/payload/wine-guest-run"
strip -o "$root/payload/wine_guest_tests" "$tests"
cp "$plugin" "$root/payload/orbelin-plugin.exe"
cp "$probe" "$root/payload/orbelin-semaphore-probe.exe"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$run/initramfs.cpio.gz"
rm -rf "$root"

kernel="$work/kernel/vmlinux"
[ -f "$kernel" ] || kernel="$work/kernel/bzImage"
console="$run/console.log"
echo "booting $(basename "$kernel") with $(basename "$image")"
# -snapshot: the guest writes to an overlay in TMPDIR, so the cached image stays as built.
export TMPDIR=$run
guest_boot "$guest_timeout" "$console" -accel tcg -m 2048 -smp 2 \
  -nographic -no-reboot -nic none -kernel "$kernel" -initrd "$run/initramfs.cpio.gz" \
  -drive "file=$image,if=virtio,format=raw,snapshot=on" \
  -append "console=ttyS0 panic=-1 quiet${ORBELIN_GUEST_FILTER:+ GTEST_FILTER=$ORBELIN_GUEST_FILTER}${ORBELIN_WINEDEBUG:+ ORBELIN_WINEDEBUG=$ORBELIN_WINEDEBUG}"
guest_verdict "$console" "$status"

#!/usr/bin/env bash
# Boots a small QEMU guest with Debian's kernel and runs the Linux backend's tests against the
# kernel's real HID stack there: the tests make their devices through /dev/uhid, which the build
# machine's own kernel may not have. One boot, software emulation (-accel tcg), no network.
#
#   run-guest-tests.sh WORK_DIR GUEST_TESTS HOST
#
# WORK_DIR keeps the kernel package between runs, each run its own scratch folder in it, removed
# with its emulator on every way out; GUEST_TESTS is the static test program and
# HOST the Linux host, copied into the guest with the libraries it loads. ORBELIN_GUEST_FILTER,
# when set, is the guest's gtest filter (the kernel hands it to init's environment). Exit 0 when the guest
# reports that its tests passed, 1 when they failed or the guest did not report, 77 (skipped)
# when QEMU or the kernel package cannot be had.
set -euo pipefail

work=${1:?usage: run-guest-tests.sh WORK_DIR GUEST_TESTS HOST}
tests=${2:?}
host=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
# Generous for a loaded two-core machine; a passing guest powers off long before.
guest_timeout=${ORBELIN_QEMU_TIMEOUT:-900}

# shellcheck source=guest-common.sh
. "$here/guest-common.sh"
guest_prerequisites "$work"

guest_run_folder "$work" guest-run

# The initramfs: busybox, the modules, the tests, and the host with its loader and libraries.
root="$run/root"
mkdir -p "$root"/{bin,lib/modules,proc,sys,dev,tmp}
cp "$busybox_path" "$root/bin/busybox"
cp "$work"/kernel/modules/{hid,hid-generic,uhid}.ko "$root/lib/modules/"
cp "$here/guest-init" "$root/init"
chmod 755 "$root/init"
strip -o "$root/bin/linux_guest_tests" "$tests"
strip -o "$root/bin/orbelin-plugin" "$host"
programs=("$host")
# ORBELIN_GUEST_STRACE=1: the guest runs every host under strace and prints the system calls each
# made after its seccomp call (scripts/confine-syscalls.sh does the same for the simulated host).
if [ "${ORBELIN_GUEST_STRACE:-}" = 1 ]; then
  strace_path=$(command -v strace) || { echo "FAILED: strace is missing" >&2; exit 1; }
  cp "$strace_path" "$root/bin/strace"
  programs+=("$strace_path")
fi
for library in $(ldd "${programs[@]}" 2>/dev/null | grep -v ':$' | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$run/initramfs.cpio.gz"
rm -rf "$root"

kernel="$work/kernel/vmlinux"
[ -f "$kernel" ] || kernel="$work/kernel/bzImage"
console="$run/console.log"
echo "booting $(basename "$kernel") with $(du -k "$run/initramfs.cpio.gz" | cut -f1) KiB of initramfs"
guest_boot "$guest_timeout" "$console" -accel tcg -m 256 -smp 1 -nographic -no-reboot \
  -nic none -kernel "$kernel" -initrd "$run/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet${ORBELIN_GUEST_FILTER:+ GTEST_FILTER=$ORBELIN_GUEST_FILTER}"
if [ "${ORBELIN_GUEST_STRACE:-}" = 1 ]; then
  # The hidraw host's list against what its hosts made: entries made in an exchange but not seen
  # here are candidates to drop (a call made but not listed has already ended a host).
  made=$(tr -d '\r' <"$console" | sed -n 's/^ORBELIN-GUEST-CALL \([a-z0-9_]*\) .*/\1/p')
  sed -n 's/^ALLOW(\([a-z0-9_]*\), \(kEveryBuild\|kHidrawBuild\), [a-zA-Z]*, kExchange).*/\1/p' \
    "$here/../../host/confine_syscalls.inc" | sort -u | while read -r call; do
    grep -qx "$call" <<<"$made" || echo "ORBELIN-GUEST-UNUSED $call (listed as made in an exchange)"
  done
fi
guest_verdict "$console" "$status"

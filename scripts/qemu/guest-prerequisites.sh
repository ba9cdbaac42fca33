# Sourced by the guest runners: what every guest boot needs, checked the same way for each.
# Sets `qemu` and `busybox_path`, and the kernel and its modules in WORK/kernel (guest-kernel.sh).
# Exits 77 (skipped) when QEMU or Debian's kernel package cannot be had, 1 when a tool is missing.
#
#   guest_prerequisites WORK [TOOL ...]   # TOOLs: programs that this runner needs besides
guest_prerequisites() {
  local work=$1 tool status=0
  shift
  qemu=$(command -v qemu-system-x86_64 || true)
  if [ -z "$qemu" ]; then
    echo "SKIPPED: qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
    exit 77
  fi
  for tool in busybox cpio gzip "$@"; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
  done
  busybox_path=$(command -v busybox)
  if ! "$busybox_path" --list 2>/dev/null | grep -x insmod >/dev/null || ldd "$busybox_path" >/dev/null 2>&1; then
    echo "FAILED: $busybox_path is not the static busybox (Debian package busybox-static)" >&2
    exit 1
  fi
  "$here/guest-kernel.sh" "$work/kernel" || status=$?
  if [ $status -eq 77 ]; then
    echo "SKIPPED: Debian's kernel package cannot be fetched with apt-get download"
    exit 77
  fi
  [ $status -eq 0 ] || { echo "FAILED: cannot prepare the guest kernel" >&2; exit 1; }
}

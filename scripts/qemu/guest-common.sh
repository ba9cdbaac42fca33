# Sourced by the guest runners: what every guest boot needs, checked the same way for each, and
# the verdict read from the guest's console.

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

# Shows the console as text (the firmware's screen control sequences and carriage returns
# removed) and exits with the guest's verdict: 0 when its tests passed, 1 otherwise.
#
#   guest_verdict CONSOLE_FILE QEMU_STATUS
guest_verdict() {
  local console=$1 status=$2 result
  tr -d '\r' <"$console" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g'
  result=$(tr -d '\r' <"$console" | sed -n 's/.*ORBELIN-GUEST-RESULT //p' | tail -n 1)
  case "$result" in
    PASS) echo "guest tests passed"; exit 0 ;;
    "") echo "FAILED: the guest did not report (qemu status $status)" >&2; exit 1 ;;
    *) echo "FAILED: $result" >&2; exit 1 ;;
  esac
}

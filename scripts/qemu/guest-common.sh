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
  for tool in busybox cpio gzip setpriv "$@"; do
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

# This run's own scratch folder, WORK/NAME.XXXXXX in `run` (two runs in one WORK_DIR never share
# a file), and the traps that end the guest and remove the folder on every way out of the
# runner: its end, an error, INT or TERM. A SIGKILL of the runner (ctest's time-out) runs no
# trap: guest_boot has the kernel end the emulator then, and the next run removes the folder.
#
#   guest_run_folder WORK NAME
guest_run_folder() {
  local old
  # The folders of runners that were killed outright, whose traps never ran: each names its
  # runner's process, and goes once that process is gone.
  for old in "$1/$2".*; do
    [ -f "$old/runner" ] && ! kill -0 "$(cat "$old/runner")" 2>/dev/null && rm -rf "$old"
  done
  run=$(mktemp -d "$1/$2.XXXXXX")
  echo $$ >"$run/runner"
  guest=""
  trap guest_cleanup EXIT
  trap 'exit 1' INT TERM
}
guest_cleanup() {
  [ -z "$guest" ] || kill "$guest" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run"
}

# Boots QEMU with ARGS, cut off after SECONDS, its console in CONSOLE, and waits for it; sets
# `status` to its exit status. timeout puts QEMU in a process group of its own, which a signal
# to the runner's group does not reach, so the runner's trap ends it; and timeout and QEMU each
# get SIGKILL when their parent dies (setpriv --pdeathsig), so nothing outlives a runner that
# is killed outright.
#
#   guest_boot SECONDS CONSOLE QEMU_ARG...
guest_boot() {
  local seconds=$1 console=$2
  shift 2
  status=0
  setpriv --pdeathsig KILL timeout --kill-after=10 "$seconds" \
    setpriv --pdeathsig KILL "$qemu" "$@" </dev/null >"$console" 2>&1 &
  guest=$!
  wait "$guest" || status=$?
  guest=""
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

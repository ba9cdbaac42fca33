#!/usr/bin/env bash
# The guest runners' clean-up (scripts/qemu/guest-common.sh) without an emulator: a stand-in for
# QEMU records its process and waits. Each run keeps to a folder of its own, and the emulator
# ends and the folder goes when the runner ends, or gets TERM; a runner killed outright (as
# ctest's time-out kills it) takes its emulator with it, and the next run removes its folder.
# Usage: runner_test.sh GUEST_COMMON_SH WORK_DIR
set -euo pipefail
common=$(realpath "$1") work=$2
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
fake=$work/qemu-stand-in
cat >"$fake" <<'STANDIN'
#!/bin/sh
echo $$ >"$1.new" && mv "$1.new" "$1"
[ "${2:-}" = end ] && exit 3
exec sleep 600
STANDIN
chmod 755 "$fake"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

# A runner named NAME up to its boot, as run-guest-tests.sh is: its folder in NAME.folder, the
# stand-in's process in NAME.pid, what the emulator and the tools before it said in NAME.console
# (kept out of the folder, which goes); exits with the emulator's status.
runner() {
  bash -c '. "$1"; qemu=$2; guest_run_folder "$3" guest-run; echo "$run" >"$3/$4.folder"
    guest_boot 600 "$3/$4.console" "$3/$4.pid" "$5"; exit "$status"' _ \
    "$common" "$fake" "$work" "$1" "${2:-wait}" &
  pids+=($!)
}
# Waits for FILE to appear (bounded: it fails a stuck run only).
appears() {
  local i
  for i in $(seq 400); do [ -s "$1" ] && return 0; sleep 0.05; done
  fail "$1 did not appear"
}
# Whether the process PID has ended (a zombie has), waiting a bounded while for it.
ends() {
  local i state
  for i in $(seq 400); do
    state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    sleep 0.05
  done
  return 1
}

# An emulator that ends by itself: its status is the runner's, and the folder goes.
runner done end
appears "$work/done.pid"
status=0
wait "${pids[-1]}" || status=$?
[ "$status" = 3 ] ||
  fail "the runner exited with $status, not the emulator's 3; its console: $(cat "$work/done.console")"
[ ! -e "$(cat "$work/done.folder")" ] || fail "the folder of a finished run stayed"
echo "an emulator's own end: its status passed on, the folder removed"

# Two runs at once, each in its own folder; TERM to each ends its emulator and its folder.
runner a
runner b
appears "$work/a.pid"
appears "$work/b.pid"
[ "$(cat "$work/a.folder")" != "$(cat "$work/b.folder")" ] || fail "two runs share a folder"
for name in a b; do
  runner=${pids[-1]}
  [ $name = b ] || runner=${pids[-2]}
  kill -TERM "$runner"
  status=0
  wait "$runner" || status=$?
  [ "$status" = 1 ] || fail "run $name ended by TERM exited with $status"
  ends "$(cat "$work/$name.pid")" || fail "the emulator of run $name outlived the TERM"
  [ ! -e "$(cat "$work/$name.folder")" ] || fail "the folder of run $name stayed after TERM"
done
echo "two runs at once: two folders; TERM ends each one's emulator and removes its folder"

# SIGKILL runs no trap: the emulator dies with its runner, and the next run takes the folder.
runner killed
appears "$work/killed.pid"
kill -KILL "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
ends "$(cat "$work/killed.pid")" || fail "the emulator outlived its runner's SIGKILL"
left=$(cat "$work/killed.folder")
[ -d "$left" ] || fail "a killed runner's folder went, which no trap could have removed"
runner next end
wait "${pids[-1]}" || true
[ ! -e "$left" ] || fail "the next run left the killed runner's folder"
echo "a runner killed outright: its emulator ended with it; the next run removed its folder"

#!/usr/bin/env bash
# The host answering a page's calls against the virtual reader: starts tools/virtual-reader on a
# socket in a temporary folder, then runs orbelin-client against the development host over the
# simulated platform (orbelin-plugin-sim) with ORBELIN_HID_SIM pointing there: getVersion, getDevices, open, a write and the echo the reader sends back.
# Expects a built tree (scripts/setup.sh builds one in build/, or set BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
client=$build_dir/bin/orbelin-client
host=${ORBELIN_DEMO_HOST:-$build_dir/bin/orbelin-plugin-sim}
reader=$build_dir/tools/virtual-reader/virtual-reader
for program in "$client" "$host" "$reader"; do
  [ -x "$program" ] || { echo "demo: $program is not built (run scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
reader_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true  # the reader ends at the end of its input
  if [ -n "$reader_pid" ]; then
    for _ in $(seq 50); do kill -0 "$reader_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$reader_pid" 2>/dev/null || true
    wait "$reader_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo "$work/reader-input"
"$reader" --socket "$work/bus.sock" <"$work/reader-input" >"$work/reader.log" 2>&1 &
reader_pid=$!
exec 3>"$work/reader-input"
for _ in $(seq 100); do
  grep -q '^ready ' "$work/reader.log" 2>/dev/null && break
  kill -0 "$reader_pid" 2>/dev/null || { cat "$work/reader.log" >&2; exit 1; }
  sleep 0.05
done
grep -q '^ready ' "$work/reader.log" || { echo "demo: the virtual reader did not start" >&2; exit 1; }

echo "== the page's calls and the host's replies"
status=0
ORBELIN_HID_SIM=$work/bus.sock "$client" --host "$host" --log "$work/host.log" \
  getVersion getDevices open "write 02 de ad be ef" wait-receive || status=$?

echo "== what the virtual reader saw"
cat "$work/reader.log"
echo "== the host's log: $(wc -l <"$work/host.log") lines; its last lines"
tail -n 5 "$work/host.log"
exit $status

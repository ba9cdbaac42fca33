#!/usr/bin/env bash
# The Wine prefix of the Windows tests: `start WINE64` makes it when it is new and leaves a
# wineserver running for it; `stop WINE64` ends that server, and with it every Windows process
# left in the prefix. WINEPREFIX and WINESERVER come from the test's environment.
set -euo pipefail
wine64=$2
# Wine's own processes (its services, the device drivers) and the server outlive this script;
# given our output they would keep ctest waiting for its end, so they get a log file instead.
log="$WINEPREFIX.log"
show_log() {
  cat "$log" >&2
}
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    : >"$log"
    trap show_log ERR
    # A server left by an earlier run goes first: only a new one can be told to stay.
    # Persistent until told: a server that quits after each host would be started again by the
    # next one, and its start is most of a host's start.
    "$WINESERVER" --kill >>"$log" 2>&1 || true
    "$WINESERVER" --wait >>"$log" 2>&1
    "$WINESERVER" --persistent </dev/null >>"$log" 2>&1
    # Made on first use, and started either way: Wine's services and device drivers then run
    # before the first test, whose own time they would otherwise take.
    "$wine64" wineboot --init </dev/null >>"$log" 2>&1
    ;;
  stop)
    "$WINESERVER" --kill >/dev/null 2>&1 || true  # nothing to end when no server runs
    ;;
  *)
    echo "usage: $0 start|stop WINE64" >&2
    exit 2
    ;;
esac

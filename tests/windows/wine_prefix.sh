#!/usr/bin/env bash
# The Wine prefix of the Windows tests: `start WINE64` makes it when it is new and leaves a
# wineserver running for it; `stop WINE64` ends that server, and with it every Windows process
# left in the prefix. WINEPREFIX and WINESERVER come from the test's environment.
set -euo pipefail
wine64=$2
# Wine's own processes (its services, the device drivers) and the server outlive this script;
# given our output they would keep ctest waiting for its end, so they get a log file instead.
log="$WINEPREFIX.log"
# The ctest run this prefix serves (this script's parent), from start to stop. A second run in
# the same tree would end the first one's server under its running tests and boot the prefix
# anew, whose device services then come up behind those tests' backs: refused instead.
owner="$WINEPREFIX.owner"
serving_run() {
  local pid
  pid=$(cat "$owner" 2>/dev/null) || return 1
  [ "$pid" != "$PPID" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ctest ] && echo "$pid"
}
show_log() {
  cat "$log" >&2
  echo "$0: line $1 failed" >&2
}
case "$1" in
  start)
    if other=$(serving_run); then
      echo "$0: $WINEPREFIX serves another test run (ctest, process $other); run one at a time" >&2
      exit 1
    fi
    mkdir -p "$WINEPREFIX"
    echo "$PPID" >"$owner"
    : >"$log"
    trap 'show_log $LINENO' ERR
    # A server left by an earlier run goes first: only a new one can be told to stay.
    # Persistent until told: a server that quits after each host would be started again by the
    # next one, and its start is most of a host's start.
    "$WINESERVER" --kill >>"$log" 2>&1 || true
    "$WINESERVER" --wait >>"$log" 2>&1
    "$WINESERVER" --persistent </dev/null >>"$log" 2>&1
    # Made on first use, and started either way: Wine's services and device drivers then run
    # before the first test, whose own time they would otherwise take. The first program a new
    # server runs boots the prefix (making it when it is new) and waits for that boot, so that
    # program does nothing itself: `wineboot --init` in its place boots it a second time beside
    # the first, with two services.exe, and the second one's device host ends about ten seconds
    # later taking the HID collections that SetupAPI lists with it.
    "$wine64" cmd /c exit </dev/null >>"$log" 2>&1
    # One boot, one service manager: the state the Windows tests' device lists rely on.
    managers=$(for pid in $(pgrep -f 'system32\\services\.exe' || true); do
      if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        echo "$pid"
      fi
    done | wc -l)
    if [ "$managers" -ne 1 ]; then
      echo "$managers services.exe run for $WINEPREFIX, not one:" >>"$log"
      ps -eo pid,etimes,args | grep -F '.exe' >>"$log" || true
      false
    fi
    ;;
  stop)
    if other=$(serving_run); then
      echo "$0: $WINEPREFIX serves another test run (ctest, process $other): left running" >&2
      exit 1
    fi
    "$WINESERVER" --kill >/dev/null 2>&1 || true  # nothing to end when no server runs
    rm -f "$owner"
    ;;
  *)
    echo "usage: $0 start|stop WINE64" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Lists the system calls the confined host makes after it has confined itself, with their counts,
# in the demo's exchange with the virtual reader (scripts/demo.sh): what host/confine_syscalls.inc
# must allow. The test process.ConfineTest.AllowListMatchesTheCallsOfAFullExchange compares the
# same list with the file and says what to add or drop; this is the by-hand look.
#
#   scripts/confine-syscalls.sh [HOST]     (default: build/bin/orbelin-plugin-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
host=$(realpath "${1:-$build_dir/bin/orbelin-plugin-sim}")
command -v strace >/dev/null || { echo "confine-syscalls: strace is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec strace -f -qq -o %s/trace %s "$@"\n' "$work" "$host" >"$work/host"
chmod +x "$work/host"
ORBELIN_DEMO_HOST=$work/host scripts/demo.sh >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log" >&2; exit 1; }
awk '/^[0-9]+ +seccomp\(/ { on = 1; next }
     on && match($0, /^[0-9]+ +[a-z0-9_]+\(/) { split(substr($0, RSTART, RLENGTH), f, /[ (]+/); n[f[2]]++ }
     END { for (c in n) printf "%6d %s\n", n[c], c }' "$work/trace" | sort -k2

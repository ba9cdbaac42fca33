#!/usr/bin/env bash
# The whole test suite again, built twice more: under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer. Any report fails the run: the runtimes
# are told to stop at the first one, and the process tests fail on a report in a host's stderr.
#
#   scripts/sanitizers.sh [address|thread]...   (default: both)
#
# Build folders: build-asan and build-tsan (SANITIZER_BUILD_PREFIX=build by default). The browser
# and QEMU tests are left out (label browser, qemu): they run once in the normal build, and a
# browser or an emulator under a sanitized test adds minutes and no coverage of our code.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${SANITIZER_BUILD_PREFIX:-build}
jobs=${JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

. scripts/sanitizer-options.sh

for kind in "${kinds[@]}"; do
  case "$kind" in
    address) dir=$prefix-asan ;;
    thread) dir=$prefix-tsan ;;
    *) echo "unknown sanitizer: $kind (address or thread)" >&2; exit 2 ;;
  esac
  echo "== $kind: configuring and building $dir"
  start=$(date +%s)
  # -O1, the sanitizers' own advice: fast enough to run, stacks still exact. GCC's
  # maybe-uninitialized warnings are false alarms under -fsanitize (in libstdc++'s own headers),
  # so that one warning is not an error here.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized" \
    -DORBELIN_SANITIZE="$kind" >/dev/null
  cmake --build "$dir" -j"$jobs"
  built=$(date +%s)
  echo "== $kind: running the tests"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -LE '^(browser|qemu)$' ${CTEST_ARGS:-}
  echo "== $kind: built in $((built - start)) s, tested in $(($(date +%s) - built)) s"
done

#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, ASan and UBSan, and runs each for a bounded
# time from its checked-in corpus. Fails on any crash, leak, sanitizer report or failed check.
#
#   scripts/fuzz-smoke.sh [seconds per target] [target]...
#
# Defaults: 60 s, every target, JOBS (default nproc) of them at once. The grown corpora stay in
# the build folder
# (FUZZ_BUILD_DIR, build-fuzz by default), never in fuzz/corpus. Long runs that keep what they
# learn: scripts/fuzz-long.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/fuzz-build.sh

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
fuzz_build

# One target from its checked-in corpus; the status is the fuzzer's.
smoke() {
  local target=$1
  local corpus=$fuzz_dir/fuzz/corpus/$target artifacts=$fuzz_dir/fuzz/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  # shellcheck disable=SC2046
  "$fuzz_dir/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
    $(fuzz_options "$target") -artifact_prefix="$artifacts" >"$fuzz_dir/fuzz/$target.log" 2>&1
}

# JOBS targets at once (default: nproc), so the whole run takes about seconds x targets / JOBS.
jobs=${JOBS:-$(nproc)}
declare -A pids
running=0
for target in "${targets[@]}"; do
  while [ "$running" -ge "$jobs" ]; do
    wait -n || true
    running=$((running - 1))
  done
  echo "== fuzz_$target for $seconds s (log: $fuzz_dir/fuzz/$target.log)"
  smoke "$target" &
  pids[$target]=$!
  running=$((running + 1))
done

failed=0
for target in "${targets[@]}"; do
  log=$fuzz_dir/fuzz/$target.log
  if ! wait "${pids[$target]}"; then
    echo "fuzz_$target FAILED; the input is in $fuzz_dir/fuzz/artifacts/$target/:" >&2
    grep -a -v '^#[0-9]' "$log" | tail -n 60 >&2
    failed=1
    continue
  fi
  echo "== fuzz_$target"
  grep -a -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|^Done' "$log"
done
exit "$failed"

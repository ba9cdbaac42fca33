#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, ASan and UBSan, and runs each for a bounded
# time from its checked-in seeds. Fails on any crash, leak, sanitizer report or failed check.
#
#   scripts/fuzz-smoke.sh [seconds per target] [target]...
#
# Defaults: 60 s, every target. The grown corpora stay in the build folder
# (FUZZ_BUILD_DIR, build-fuzz by default), never in fuzz/corpus, which holds only the seeds.
# A long run of one target: scripts/fuzz-smoke.sh 1800 message_path
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(inbound_stream message_path wide_text data_interface)
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELIN_FUZZ=ON \
  -DORBELIN_SANITIZE=address -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target fuzz_targets

# Per target: the largest input worth trying (one full frame and more for the byte stream).
max_len() {
  case "$1" in
    inbound_stream) echo 40000 ;;
    message_path) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in "${targets[@]}"; do
  corpus=$dir/fuzz/corpus/$target
  artifacts=$dir/fuzz/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  log=$dir/fuzz/$target.log
  echo "== fuzz_$target for $seconds s (log: $log)"
  # -close_fd_mask=2: the host's diagnostics go nowhere; libFuzzer and the sanitizers keep
  # their own copy of stderr for reports.
  if ! "$dir/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -max_len="$(max_len "$target")" -timeout=60 -rss_limit_mb=4096 -close_fd_mask=2 \
      -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1; then
    echo "fuzz_$target FAILED; the input is in $artifacts:" >&2
    grep -a -v '^#[0-9]' "$log" | tail -n 60 >&2
    failed=1
    continue
  fi
  grep -a -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|^Done' "$log"
done
exit "$failed"

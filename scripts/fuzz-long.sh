#!/usr/bin/env bash
# Long fuzz runs that keep what they learn: the targets in parallel, one per core with a core
# left free, each growing its own corpus outside the tree. A target that finds something is
# started again for the rest of its time (the input is kept); at its end the corpus is merged
# with the checked-in one and minimised, and the next run starts from it.
#
#   scripts/fuzz-long.sh HOURS [target]...
#
# HOURS per target (a fraction is fine); every target when none is named.
#   FUZZ_JOBS     targets at once (default: nproc - 1); more targets wait for a free slot
#   FUZZ_CPUS     processors of the slots, e.g. "3 5 7" (default: the last FUZZ_JOBS ones)
#   FUZZ_RUN_DIR  corpora, findings and logs (default: ~/.cache/orbelin-fuzz), one folder
#                 per target: corpus/, artifacts/ (findings), logs/<start>/, summary
#   FUZZ_RSS_MB   memory limit per target (default 4096)
#   FUZZ_ROUND_SECONDS  the longest a fuzzer process runs before the next round starts it again
#                 from the grown corpus (default 600): each process's memory stays bounded
#   FUZZ_KEEP=1   afterwards, fuzz/corpus/<target> becomes the minimised corpus (for a commit)
# Prints per target: inputs run, coverage (edges and features of the minimised corpus), new
# inputs kept, findings. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/fuzz-build.sh

[ $# -ge 1 ] || { sed -n '2,19p' "$0" >&2; exit 2; }
hours=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
seconds=$(awk -v h="$hours" 'BEGIN { s = int(h * 3600); if (s < 1) s = 1; print s }')
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores > 1 ? cores - 1 : 1))}
run_dir=${FUZZ_RUN_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orbelin-fuzz}
case "$(realpath -m "$run_dir")/" in
  "$(pwd -P)"/*) echo "FUZZ_RUN_DIR must be outside the tree" >&2; exit 2 ;;
esac
fuzz_build >/dev/null

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }
findings_in() { find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
  -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }

# fuzz/corpus/<target> becomes `corpus`; hand-written seeds (files not named by libFuzzer, by
# the SHA-1 of their content) stay, and their copies in `corpus` are left out.
keep_corpus() {
  local into=fuzz/corpus/$1 from=$2 file
  mkdir -p "$into"
  find "$into" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
  local named
  named=$(find "$into" -maxdepth 1 -type f -exec sha1sum {} + | cut -d' ' -f1)
  for file in "$from"/*; do
    grep -qx "$(basename "$file")" <<<"$named" || cp "$file" "$into/"
  done
}

# One target for `seconds`, in rounds: a round ends at a finding or after round_seconds. Under
# AddressSanitizer a process never gets back the record it keeps of each thread that ended (the
# host-lifetime targets start one or two per input), so a process that ran for hours would end at
# the memory limit; a fresh process per round starts without them.
round_seconds=${FUZZ_ROUND_SECONDS:-600}
run_target() {
  local target=$1 dir=$run_dir/$1 binary=$fuzz_dir/fuzz/fuzz_$1
  local logs
  logs=$dir/logs/$(date -u +%Y%m%d-%H%M%S)
  mkdir -p "$dir/corpus" "$dir/artifacts" "$logs"
  local start end now round=0 executed=0 units
  local found_before kept_before
  found_before=$(findings_in "$dir/artifacts")
  start=$(date +%s)
  end=$((start + seconds))
  # The checked-in corpus joins the grown one first, so "new inputs" counts only this run's.
  "$binary" -merge=1 "$dir/corpus" "fuzz/corpus/$target" $(fuzz_options "$target") \
    >"$logs/merge-in.log" 2>&1 || true
  kept_before=$(count_files "$dir/corpus")
  while now=$(date +%s) && [ "$now" -lt "$end" ]; do
    round=$((round + 1))
    local log=$logs/round-$round.log
    local left=$((end - now))
    [ "$left" -le "$round_seconds" ] || left=$round_seconds
    # shellcheck disable=SC2046
    nice -n 10 "$binary" "$dir/corpus" -max_total_time="$left" $(fuzz_options "$target") \
      -artifact_prefix="$dir/artifacts/" >"$log" 2>&1 || true
    units=$(grep -a -m1 '^stat::number_of_executed_units' "$log" | awk '{ print $2 }')
    executed=$((executed + ${units:-0}))
    # A finding at once, before any input ran, would only repeat itself: stop there.
    if [ "$(date +%s)" -le $((now + 2)) ] && ! grep -aq '^Done' "$log"; then break; fi
  done
  # Minimise: the smallest set of inputs that keeps every feature.
  rm -rf "$dir/merged" && mkdir "$dir/merged"
  if "$binary" -merge=1 "$dir/merged" "$dir/corpus" $(fuzz_options "$target") \
    >"$logs/merge-out.log" 2>&1; then
    rm -rf "$dir/corpus" && mv "$dir/merged" "$dir/corpus"
  fi
  local coverage
  "$binary" "$dir/corpus" -runs=0 $(fuzz_options "$target") >"$logs/coverage.log" 2>&1 || true
  coverage=$(sed -n -E '/INITED/{s/.*(cov: [0-9]+ ft: [0-9]+).*/\1/p;q}' "$logs/coverage.log")
  local kept found
  kept=$(count_files "$dir/corpus")
  found=$(($(findings_in "$dir/artifacts") - found_before))
  if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    keep_corpus "$target" "$dir/corpus"
  fi
  local took=$(($(date +%s) - start))
  printf '%-16s %5.2f h  inputs run %11d (%6d/s)  %-22s  corpus %5d (new %+d) %5s  findings %d%s\n' \
    "$target" "$(awk -v s="$took" 'BEGIN { print s / 3600 }')" "$executed" \
    $((executed / (took > 0 ? took : 1))) \
    "${coverage:-cov: ?}" "$kept" $((kept - kept_before)) \
    "$(du -sh "$dir/corpus" | cut -f1)" "$found" \
    "$([ "$found" -gt 0 ] && echo " (in $dir/artifacts)")" >"$dir/summary"
}

# Slot i runs targets i, i + jobs, ... one after another on processor cpus[i], with all of its
# threads: the host's threads hand each report on to one another, and on one processor a hand-on
# is a task switch, not a wake-up of another processor (twice the inputs per second).
online=$(getconf _NPROCESSORS_ONLN)
read -r -a cpus <<<"${FUZZ_CPUS:-$(seq -s ' ' $((online - 1)) -1 $((online > jobs ? online - jobs : 0)))}"
run_slot() {
  local slot=$1 i
  [ -z "${cpus[slot]:-}" ] || taskset -cp "${cpus[slot]}" "$BASHPID" >/dev/null
  for ((i = slot; i < ${#targets[@]}; i += jobs)); do
    echo "== fuzz_${targets[i]} started $(date -u +%H:%M) UTC on processor ${cpus[slot]:-any}"
    run_target "${targets[i]}"
  done
}

mkdir -p "$run_dir"
echo "== ${#targets[@]} target(s), $hours h each, $jobs at once; corpora in $run_dir"
for target in "${targets[@]}"; do
  [ -x "$fuzz_dir/fuzz/fuzz_$target" ] || { echo "no target fuzz_$target" >&2; exit 2; }
done
for ((slot = 0; slot < jobs && slot < ${#targets[@]}; slot++)); do
  run_slot "$slot" &
done
wait

status=0
echo "== results"
for target in "${targets[@]}"; do
  cat "$run_dir/$target/summary"
  grep -q 'findings 0$' "$run_dir/$target/summary" || status=1
done
exit "$status"

#!/usr/bin/env bash
# The benchmark command: installs the packages, builds a Release tree with the benchmarks
# (build-bench/, ORBELIN_BENCH=ON, no tests), then runs the driver (the host beside the two
# reference hosts, pinned and unpinned) and the in-process hot paths. Prints one Markdown report.
# Not part of the tests or of CI.
#   scripts/bench.sh [driver options...]   e.g. --quick, --cpu 3, --only forwarding
set -euo pipefail
cd "$(dirname "$0")/.."

export BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
BUILD_TYPE=Release CMAKE_ARGS="-DORBELIN_BENCH=ON -DBUILD_TESTING=OFF" scripts/setup.sh >&2

# One processor for the pinned figures of both programs: the quietest now, unless --cpu is given.
cpu=$("$BUILD_DIR/bench/driver" --print-quietest-cpu)
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do [ "${args[i]}" = "--cpu" ] && cpu=${args[i + 1]}; done

echo "Command: scripts/bench.sh $*"
"$BUILD_DIR/bench/driver" --cpu "$cpu" "$@"
echo
echo "### In-process hot paths (libbenchmark)"
echo
echo '```'
echo "pinned to processor $cpu"
taskset -c "$cpu" "$BUILD_DIR/bench/hotpaths" --benchmark_min_time=0.2 2>&1
echo '```'

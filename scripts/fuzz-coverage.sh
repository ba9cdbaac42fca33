#!/usr/bin/env bash
# Line coverage that the checked-in fuzz corpora reach in the files the targets aim at: a clang
# build with coverage mapping (build-cov, FUZZ_COVERAGE_DIR), each target's replay run on
# fuzz/corpus/<target> and fuzz/regressions/<target>, then llvm-cov's report of those files.
#
#   scripts/fuzz-coverage.sh [corpus root]   (default: fuzz/corpus; e.g. a fuzz-long.sh run folder)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/fuzz-build.sh

root=${1:-fuzz/corpus}
dir=${FUZZ_COVERAGE_DIR:-build-cov}
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" \
  --target $(printf 'fuzz_replay_%s ' "${fuzz_targets[@]}") >/dev/null

profiles=$dir/fuzz/profiles
rm -rf "$profiles" && mkdir -p "$profiles"
objects=()
for target in "${fuzz_targets[@]}"; do
  corpus=$root/$target
  [ -d "$corpus" ] || corpus=fuzz/corpus/$target
  [ -d "$root/$target/corpus" ] && corpus=$root/$target/corpus  # a fuzz-long.sh folder
  inputs=("$corpus")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  LLVM_PROFILE_FILE="$profiles/$target.profraw" "$dir/fuzz/fuzz_replay_$target" "${inputs[@]}" \
    >/dev/null 2>"$profiles/$target.log" || { tail -n 20 "$profiles/$target.log" >&2; exit 1; }
  objects+=(-object "$dir/fuzz/fuzz_replay_$target")
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"

# The parsers and converters of what a page or a device sends, and the paths they feed.
files=(host/framing.cpp host/redact.cpp host/inbound_queue.cpp readers/wide_text.cpp
       readers/data_interface.cpp readers/device_list.cpp worker/dispatch.cpp
       worker/write_call.cpp worker/open_call.cpp worker/forward_input_report.cpp
       hid/linux/report_descriptor.cpp hid/linux/node_info.cpp hid/linux/utf8.cpp
       hid/linux/enumerate.cpp hid/win/text.h hid/win/collection_info.cpp hid/win/strings.cpp
       hid/win/enumerate.cpp hid/mac/enumerate.cpp hid/mac/properties.cpp hid/mac/open.cpp
       hid/mac/report_queue.cpp)
llvm-cov report "${objects[@]:1}" -instr-profile="$profiles/all.profdata" "${files[@]}"

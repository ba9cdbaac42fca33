#!/usr/bin/env bash
# Every set-up step (packages, build, the Windows cross build), then every test: the formatting
# check, the whole ctest suite of the normal build (unit, simulated-platform, process, fault, soak,
# browser and QEMU guest tests, and the Windows host's tests under Wine), the suite again under
# AddressSanitizer+UBSan and under ThreadSanitizer, and a bounded run of each fuzz target.
#
#   ORBELIN_TESTS=quick scripts/test.sh   # only the normal build's suite (all of it: this is
#                                         # not the ctest label "quick", see README)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-windows.sh
scripts/format-check.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
[ "${ORBELIN_TESTS:-all}" = quick ] && exit 0
scripts/sanitizers.sh
scripts/fuzz-smoke.sh "${FUZZ_SECONDS:-60}"

#!/usr/bin/env bash
# Builds the Debian package of a built tree (scripts/setup.sh builds one in build/, or set
# BUILD_DIR) into BUILD_DIR/package/ and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake --build "$build_dir" -j"${JOBS:-4}" >/dev/null
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/package" -G DEB >/dev/null
ls "$build_dir"/package/*.deb

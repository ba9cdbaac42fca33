#!/usr/bin/env bash
# Cross-builds the Windows host into build-windows/ (MinGW-w64, cmake/mingw-w64-x86_64.cmake),
# packs its zip and its installer (build-windows/orbelin-plugin-windows-VERSION.zip and .msi) and
# points the normal build's Windows tests (tests/windows and the installer's test in
# tests/package, label windows: run under Wine) at it.
# Needs the packages of scripts/packages/windows.txt, which scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
windows_dir=${WINDOWS_BUILD_DIR:-build-windows}
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$windows_dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$windows_dir" -j"$(nproc)"
cmake --build "$windows_dir" --target orbelin_windows_zip orbelin_windows_msi >/dev/null
cmake -S . -B "$build_dir" -DORBELIN_WINDOWS_BUILD="$(cd "$windows_dir" && pwd)" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

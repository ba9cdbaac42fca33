#!/usr/bin/env bash
# Fails when a C++ source or header of ours differs from what clang-format (.clang-format) makes
# of it; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format makes them"

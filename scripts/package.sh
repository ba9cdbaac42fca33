#!/usr/bin/env bash
# Builds the Debian package and prints its path: BUILD_DIR/package/orbelin_VERSION_ARCH.deb
# (BUILD_DIR is build/ unless set). Runs the set-up first (scripts/setup.sh: the packages the
# build needs, and the build tree), so it works on a fresh clone as the README's other commands do.
# The package itself is made by packaging/deb/build.sh in a tree of its own, BUILD_DIR/deb:
# Debian's hardening flags, the version's release date in every entry.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
scripts/setup.sh
packaging/deb/build.sh "$build_dir/deb" "$build_dir/package"

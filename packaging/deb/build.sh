#!/usr/bin/env bash
# Makes the Debian package from this source tree, built in TREE (made or reused) into OUT, and
# prints its path. The same commit gives the same bytes, whatever the tree's path or the umask:
# SOURCE_DATE_EPOCH is the version's release date (kReleaseDate beside kVersion in
# host/identity.h; or the one given), so a tree without .git (git archive, a release tarball)
# gives the bytes its clone gives; owners are root's, modes are
# fixed, the build takes dpkg-buildflags' flags with every hardening feature (bind-now, fortify,
# relro, PIE, stack protector), and deb/strip.cmake strips as Debian's tools do.
# Usage: packaging/deb/build.sh TREE OUT   (JOBS: parallel compile jobs, 4 unless set)
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
tree=$1 out=$2
umask 022
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  release=$(sed -n 's/.*kReleaseDate = "\([0-9-]*\)".*/\1/p' "$source/host/identity.h")
  SOURCE_DATE_EPOCH=$(date -u -d "$release" +%s 2>/dev/null) && [ -n "$release" ] ||
    { echo "packaging/deb/build.sh: host/identity.h gives no release date (kReleaseDate)" >&2
      exit 1; }
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CPPFLAGS carries _FORTIFY_SOURCE, and CMake has no variable of its own for it. dpkg-buildflags
# maps the folder it runs in to "." in debug paths: the source tree. The build tree gets a fixed
# name too: the debug data is stripped, but the build id was computed over it. Given on every
# configure, not through the environment, which CMake reads only into a new tree.
flags() { (cd "$source" && dpkg-buildflags --get "$1"); }
map="-ffile-prefix-map=$tree=build"
directories="OWNER_READ;OWNER_WRITE;OWNER_EXECUTE;GROUP_READ;GROUP_EXECUTE;WORLD_READ;WORLD_EXECUTE"
log=$tree/package.log
# Build type None: these flags alone, as Debian's own CMake builds do. No tests: only what ships.
cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS) $map" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS) $map" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS="$directories" >"$log" 2>&1 &&
  cmake --build "$tree" -j"${JOBS:-4}" >>"$log" 2>&1 &&
  rm -rf "$out" &&
  cpack --config "$tree/CPackConfig.cmake" -B "$out" -G DEB >>"$log" 2>&1 ||
  {
    tail -n 40 "$log" >&2
    echo "packaging/deb/build.sh: failed; $log has the whole story" >&2
    exit 1
  }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb

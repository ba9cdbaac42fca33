#!/usr/bin/env bash
# Cross-builds the macOS release from Linux against a macOS SDK and packs it: a Release tree
# (cmake/macos-cross.cmake, universal: x86_64 for macOS 10.13 and later, arm64 for 11 and later),
# installed into a stage, checked and packed by packaging/macos/pack.sh into
# BUILD_DIR/package/orbelin-VERSION-macos-universal.tar.gz, whose path it prints last
# (BUILD_DIR is build-macos/ in the source tree unless set). The same commit gives the same bytes, whatever the
# build folder: the tree's and the source's paths are mapped out of the code, and pack.sh dates,
# owns and modes every entry alike.
# Usage: scripts/build-macos.sh SDK   (or MACOS_SDK in the environment; JOBS: compile jobs)
# Exit status: 0 with the archive, 1 when a step fails, 2 without a usable SDK.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
sdk=${1:-${MACOS_SDK:-}}
if [ -z "$sdk" ] || [ ! -d "$sdk/usr/include" ]; then
  cat >&2 <<TEXT
scripts/build-macos.sh: needs a macOS SDK folder${sdk:+ (${sdk} is none: it lacks usr/include)}.
  scripts/build-macos.sh /path/to/MacOSX14.2.sdk    (or MACOS_SDK=/path/to/MacOSX14.2.sdk)
The SDK comes with the platform's developer tools and is not part of this tree; hid/mac/README.md
("Building the macOS host on Linux") lists the layout it must have and the packages the cross
build needs (clang, lld, llvm: scripts/packages/package.txt).
TEXT
  exit 2
fi
sdk=$(cd "$sdk" && pwd)
cd "$source"
build_dir=${BUILD_DIR:-build-macos}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
tree=$build_dir/tree stage=$build_dir/stage out=$build_dir/package
log=$build_dir/build.log
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null) ||
    { echo "scripts/build-macos.sh: no commit to date the archive by; set SOURCE_DATE_EPOCH" >&2
      exit 1; }
fi
export SOURCE_DATE_EPOCH
failed() {
  tail -n 40 "$log" >&2
  echo "scripts/build-macos.sh: $1 failed; $log has the whole story" >&2
  exit 1
}

# No build or source path in the code: __FILE__ and the like see "build" and ".". In the Release
# flags, since CMAKE_<LANG>_FLAGS given here would replace the toolchain file's initial ones.
release="-O3 -DNDEBUG -ffile-prefix-map=$tree=build -ffile-prefix-map=$source=."
cmake -S "$source" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/macos-cross.cmake" \
  -DMACOS_SDK="$sdk" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS_RELEASE="$release" -DCMAKE_CXX_FLAGS_RELEASE="$release" >"$log" 2>&1 ||
  failed "configure"
cmake --build "$tree" -j"${JOBS:-$(nproc)}" >>"$log" 2>&1 || failed "the build"
rm -rf "$stage"
cmake --install "$tree" --prefix "$stage" >>"$log" 2>&1 || failed "the install into $stage"

# The slices and their oldest macOS as the tree was configured; arm64 begins at 11.0.
value() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
minimum=$(value CMAKE_OSX_DEPLOYMENT_TARGET)
slices=()
for arch in $(value CMAKE_OSX_ARCHITECTURES | tr ';' ' '); do
  if [ "$arch" = arm64 ] && [ "${minimum%%.*}" -lt 11 ]; then
    slices+=(arm64=11.0)
  else
    slices+=("$arch=$minimum")
  fi
done

# The checker runs here, so it is built for this machine, beside the tree.
checker=$build_dir/orbelin-macho-check
c++ -std=c++17 -O2 -o "$checker" "$source"/tools/macho-check/*.cpp >>"$log" 2>&1 ||
  failed "building orbelin-macho-check"
"$source/packaging/macos/pack.sh" "$stage" "$out" "$checker" "${slices[@]}"

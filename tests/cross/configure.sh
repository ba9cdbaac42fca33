#!/usr/bin/env bash
# The macOS cross route (cmake/macos-cross.cmake) as far as it goes without a macOS SDK: a
# stand-in SDK folder whose only content is two link stubs, libSystem and libc++, lets CMake's
# own compiler checks inside project() compile and link, and the configure then stops at the
# first check that needs the SDK's headers. What it linked shows what the toolchain file alone
# gives every later link: both architectures, the oldest macOS, and libc++ rather than libstdc++.
# A folder without usr/include is refused at once, naming MACOS_SDK. And a cross build leaves the
# tests' discovery to ctest.
#   configure.sh SOURCE_DIR WORK_PARENT
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/stand-in-sdk.sh"
begin_cross_test "$2"

build=$work/build
cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/macos-cross.cmake" \
  -DMACOS_SDK="$sdk" >"$work/configure.log" 2>&1 || true

cache=$build/CMakeCache.txt
value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
[ -f "$cache" ] || fail "no CMakeCache.txt"
for lang in C CXX; do
  grep -q "ABI_COMPILED TRUE" "$build"/CMakeFiles/*/CMake${lang}Compiler.cmake 2>/dev/null ||
    fail "$lang: CMake's compiler check did not link"
done
case " $(value CMAKE_CXX_FLAGS) " in *" -stdlib=libc++ "*) ;; *) fail "CMAKE_CXX_FLAGS lacks -stdlib=libc++" ;; esac
for kind in EXE SHARED MODULE; do
  flags=" $(value CMAKE_${kind}_LINKER_FLAGS) "
  case "$flags" in *" -stdlib=libc++ "*) ;; *) fail "CMAKE_${kind}_LINKER_FLAGS lacks -stdlib=libc++" ;; esac
  case "$flags" in *" -fuse-ld=lld "*) ;; *) fail "CMAKE_${kind}_LINKER_FLAGS lacks -fuse-ld=lld" ;; esac
done
[ "$(value CMAKE_OSX_ARCHITECTURES)" = "arm64;x86_64" ] || fail "architectures: $(value CMAKE_OSX_ARCHITECTURES)"
[ "$(value CMAKE_OSX_DEPLOYMENT_TARGET)" = "10.13" ] || fail "minimum: $(value CMAKE_OSX_DEPLOYMENT_TARGET)"

# The C++ program CMake linked inside project(), with the flags every later link gets.
bin=$(ls "$build"/CMakeFiles/*/CMakeDetermineCompilerABI_CXX.bin 2>/dev/null || true)
if [ -z "$bin" ]; then
  fail "no linked C++ program from the compiler check"
else
  archs=$("$lipo" -archs "$bin" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
  [ "$archs" = "arm64 x86_64 " ] || fail "slices: $archs"
  used=$("$objdump" --macho --dylibs-used --arch=all "$bin")
  grep -q "/usr/lib/libc++.1.dylib" <<<"$used" || fail "not linked with libc++: $used"
  # arm64 begins at macOS 11, so only the x86_64 slice carries 10.13.
  "$objdump" --macho --private-headers --arch=x86_64 "$bin" | grep -A3 LC_VERSION_MIN_MACOSX |
    grep -q "version 10.13" || fail "the x86_64 slice is not for macOS 10.13"
fi
if [ "$failures" -ne 0 ]; then
  echo "--- configure output:"
  cat "$work/configure.log"
fi

# A folder that is no SDK stops the configure at the toolchain's own check, before any compiler.
mkdir -p "$work/empty"
if cmake -S "$source_dir" -B "$work/refused" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/macos-cross.cmake" \
  -DMACOS_SDK="$work/empty" >"$work/refused.log" 2>&1; then
  fail "a folder without usr/include was taken as an SDK"
elif ! grep -q "set MACOS_SDK to a macOS SDK folder" "$work/refused.log"; then
  fail "refused without naming MACOS_SDK: $(cat "$work/refused.log")"
fi

# A cross build cannot run the tests it links, so their discovery waits for ctest: no target's
# build rules run it. A toolchain file that names the build machine's own system is a cross build
# to CMake too, so the same compilers show the difference; the native configure shows the step
# that the cross one must lack.
echo 'set(CMAKE_SYSTEM_NAME Linux)' >"$work/same-system.cmake"
discovery_rules() {
  grep -rl GoogleTestAddTests "$1" --include=build.make --include=build.ninja 2>/dev/null | wc -l
}
if cmake -S "$source_dir" -B "$work/native" >"$work/native.log" 2>&1 &&
  cmake -S "$source_dir" -B "$work/cross" -DCMAKE_TOOLCHAIN_FILE="$work/same-system.cmake"     >"$work/cross.log" 2>&1; then
  [ "$(discovery_rules "$work/native")" -gt 0 ] || fail "no discovery step after the link in a native build"
  [ "$(discovery_rules "$work/cross")" -eq 0 ] || fail "a cross build runs test binaries after their link"
else
  fail "configure for the discovery check: $(tail -5 "$work/native.log" "$work/cross.log")"
fi

end_cross_test "macOS cross configure"

# Sourced by the macOS cross tests: the build machine's LLVM tools by any of their names, a
# stand-in SDK folder that holds only text link stubs, as the SDK has them in usr/lib, and what
# each test begins and ends with.
#   begin_cross_test WORK_PARENT   a work folder removed on exit ($work), the tools (or exit 77,
#                                  skipped, without them), fail() counting $failures, and a
#                                  stand-in SDK in $sdk
#   end_cross_test WHAT            "WHAT: OK" when nothing failed; exits 1 when something did
#   find_macos_tools               sets lipo, objdump, ld64 (empty when missing)
#   make_stand_in_sdk FOLDER       usr/lib/libSystem.tbd and usr/lib/libc++.tbd, for both slices
#   add_threads_stub SDK           a pthread.h of three declarations and their symbols in
#                                  libSystem, so that the project's configure finds Threads
#   tiny_slice SDK ARCH OUT [CLANG_ARG...]
#                                  a program of one empty main for ARCH, linked against SDK as
#                                  the release is (clang asked for macOS 10.13, ld64.lld)

begin_cross_test() {
  work=$(mktemp -d "$1/cross.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  find_macos_tools
  if [ -z "$lipo" ] || [ -z "$objdump" ] || [ -z "$ld64" ] || ! command -v clang++ >/dev/null; then
    echo "SKIP: clang, lld and llvm are needed for the macOS cross route"
    exit 77
  fi
  failures=0
  sdk=$work/sdk
  make_stand_in_sdk "$sdk"
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

end_cross_test() {
  [ "$failures" -eq 0 ] && echo "$1: OK"
  exit $((failures != 0))
}

tool() {
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      command -v "$name"
      return
    fi
  done
}

find_macos_tools() {
  lipo=$(tool llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14)
  objdump=$(tool llvm-objdump llvm-objdump-16 llvm-objdump-15 llvm-objdump-14)
  ld64=$(tool ld64.lld ld64.lld-16 ld64.lld-15 ld64.lld-14)
}

# Each stub exports one symbol for both slices.
make_stand_in_sdk() {
  mkdir -p "$1/usr/include" "$1/usr/lib" "$1/System/Library/Frameworks"
  stub "$1" libSystem libSystem.B.dylib dyld_stub_binder
  stub "$1" libc++ libc++.1.dylib __ZdlPv
}

stub() {
  cat >"$1/usr/lib/$2.tbd" <<STUB
--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/$3'
current-version: 1
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ $4 ]
...
STUB
}

tiny_slice() {
  local sdk=$1 arch=$2 out=$3
  shift 3
  mkdir -p "$sdk/tools"
  ln -sf "$ld64" "$sdk/tools/ld64.lld"
  echo 'int main(void) { return 0; }' >"$sdk/main.c"
  clang -target "$arch-apple-macos10.13" -isysroot "$sdk" -fuse-ld=lld -B "$sdk/tools" "$@" \
    "$sdk/main.c" -o "$out"
}

add_threads_stub() {
  cat >"$1/usr/include/pthread.h" <<'HEADER'
typedef struct _opaque_pthread_t* pthread_t;
int pthread_create(pthread_t*, const void*, void* (*)(void*), void*);
int pthread_join(pthread_t, void**);
int pthread_detach(pthread_t);
HEADER
  sed -i 's/symbols: *\[ dyld_stub_binder \]/symbols: [ dyld_stub_binder, _pthread_create, _pthread_join, _pthread_detach ]/' \
    "$1/usr/lib/libSystem.tbd"
}

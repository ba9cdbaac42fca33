#!/usr/bin/env bash
# orbelin-macho-check on tiny universal executables made here as the macOS cross route makes the
# release's (clang, ld64.lld and llvm-lipo against a stand-in SDK of link stubs): a good one
# passes, and each fault the release must not ship fails with its own message: a page changed
# after the linker signed it, an arm64 slice linked without its signature, a slice without its
# minimum version, an arm64 slice for a macOS older than 11, a missing slice, a cut-off file, a
# universal header that promises more than the file holds.
#   macho-check.sh CHECKER WORK_PARENT
set -euo pipefail
checker=$1
source "$(dirname "$0")/stand-in-sdk.sh"
begin_cross_test "$2"
slice() { tiny_slice "$sdk" "$@"; }
slice arm64 "$work/arm64"
slice x86_64 "$work/x86_64"
slice arm64 "$work/arm64-unsigned" -Wl,-no_adhoc_codesign
"$lipo" -create "$work/arm64" "$work/x86_64" -output "$work/good"
"$lipo" -create "$work/arm64-unsigned" "$work/x86_64" -output "$work/unsigned"
# The linker itself asked for 10.13 on arm64, without the driver that raises it to 11.0.
clang -target arm64-apple-macos11 -c "$sdk/main.c" -o "$work/main.o"
"$ld64" -arch arm64 -platform_version macos 10.13 10.13 -syslibroot "$sdk" -lSystem \
  "$work/main.o" -o "$work/arm64-old" 2>/dev/null
"$lipo" -create "$work/arm64-old" "$work/x86_64" -output "$work/old"

# Where each slice begins in the universal file.
slice_offset() {
  "$objdump" --macho --universal-headers "$2" |
    awk -v arch="CPU_TYPE_$(tr a-z A-Z <<<"$1")" '$1 == "cputype" { take = ($2 == arch) }
                                                  take && $1 == "offset" { print $2; exit }'
}
# The file offset of the first load command CMD (hex bytes, little-endian) with CMDSIZE in the
# slice ARCH: the place to patch.
command_offset() {
  local arch=$1 file=$2 pattern=$3 base
  base=$(slice_offset "$arch" "$file")
  LC_ALL=C grep -obUaP "$pattern" <(tail -c +$((base + 1)) "$file") | head -1 |
    awk -F: -v base="$base" '{ print base + $1 }'
}
patch() {  # FILE OFFSET BYTES(printf escapes)
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

arm64_base=$(slice_offset arm64 "$work/good")
[ -n "$arm64_base" ] || fail "no arm64 slice in the good file: $("$objdump" --macho --universal-headers "$work/good")"
cp "$work/good" "$work/changed-page"
# A byte of the second page, far from every header: only its hash can tell.
patch "$work/changed-page" $((arm64_base + 4096 + 100)) '\xa5'
cp "$work/good" "$work/no-min-x86_64"
at=$(command_offset x86_64 "$work/good" '\x24\x00\x00\x00\x10\x00\x00\x00')
# LC_VERSION_MIN_MACOSX made LC_SOURCE_VERSION, of the same size: a well-formed slice without it.
[ -n "$at" ] && patch "$work/no-min-x86_64" "$at" '\x2a' || fail "no LC_VERSION_MIN_MACOSX in x86_64"
cp "$work/good" "$work/no-min-arm64"
at=$(command_offset arm64 "$work/good" '\x32\x00\x00\x00\x20\x00\x00\x00')
[ -n "$at" ] && patch "$work/no-min-arm64" "$at" '\x7f' || fail "no LC_BUILD_VERSION in arm64"
head -c 3000 "$work/good" >"$work/cut"
printf '\xca\xfe\xba\xbe\xff\xff\xff\xff' >"$work/huge-count"

want=(--slice arm64=11.0 --slice x86_64=10.13)
# FILE, then the text each line of its verdict must hold: "pass" for none, else each problem.
expect() {
  local file=$1 out err status
  shift
  status=0
  out=$("$checker" "${want[@]}" "$work/$file" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  if [ "$1" = pass ]; then
    [ "$status" = 0 ] && [ -z "$err" ] || fail "$file: status $status, $err"
    shift
    for text in "$@"; do
      grep -qF "$text" <<<"$out" || fail "$file: no \"$text\" in: $out"
    done
    return
  fi
  [ "$status" = 1 ] || fail "$file: status $status, not 1 (stdout: $out)"
  for text in "$@"; do
    grep -qF "$text" <<<"$err" || fail "$file: no \"$text\" in: $err"
  done
}
# The driver asked for 10.13 records 11.0 for arm64, the first macOS on it, in LC_BUILD_VERSION;
# and ld64.lld signs an arm64 executable by itself.
expect good pass \
  "good: arm64: macOS 11.0 and later (LC_BUILD_VERSION), signed (ad-hoc, linker-signed, identifier \"arm64\")" \
  "good: x86_64: macOS 10.13 and later (LC_VERSION_MIN_MACOSX), no code signature"
expect changed-page "arm64 slice: code signature: page 1 (bytes 4096 to 8191) does not match its hash"
expect unsigned "arm64 slice: carries no code signature (LC_CODE_SIGNATURE): arm64 macOS runs only signed code"
expect no-min-x86_64 "x86_64 slice: names no minimum macOS version"
# Its signature covers the load commands, so the patch shows there too.
expect no-min-arm64 "arm64 slice: names no minimum macOS version" "arm64 slice: code signature: page 0 "
# What ld64.lld records when the linker itself is asked for 10.13 on arm64: that number, in the
# older command; macOS 11 is the first to run arm64, so the check wants 11.0.
expect old "arm64 slice: is for macOS 10.13 and later (LC_VERSION_MIN_MACOSX), not 11.0"
expect x86_64 "no arm64 slice"
expect cut "the slice runs past the end of the file"
expect huge-count "the universal header lists 4294967295 slices, more than the file holds"

end_cross_test "orbelin-macho-check on tiny universal executables"

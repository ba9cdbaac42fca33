#!/usr/bin/env bash
# The macOS archive's staging and packing without a macOS SDK: the tree's own install rules, run
# in trees configured for macOS against the stand-in SDK, with tiny universal executables linked
# against it in place of the programs, then packaging/macos/pack.sh. Two trees in other folders,
# staged under another umask and at other times, give the same bytes; packed by a user who is not
# root too (in a user namespace), when the machine allows one. The archive holds exactly what
# the install staged below its top folder (pack.sh holds the stage to contents.txt), owned by
# root, dated by SOURCE_DATE_EPOCH, its documents' links whole. A stage with a file too many, one
# missing, or an arm64 slice without its signature is refused, saying which.
#   archive.sh SOURCE_DIR CHECKER WORK_PARENT
set -euo pipefail
source_dir=$1 checker=$2
source "$(dirname "$0")/stand-in-sdk.sh"
begin_cross_test "$3"
pack=$source_dir/packaging/macos/pack.sh
slices=(arm64=11.0 x86_64=10.13)
export SOURCE_DATE_EPOCH=1700000000
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' "$source_dir/host/identity.h")
top=orbelin-$version-macos-universal

tiny_slice "$sdk" arm64 "$work/arm64"
tiny_slice "$sdk" x86_64 "$work/x86_64"
tiny_slice "$sdk" arm64 "$work/arm64-unsigned" -Wl,-no_adhoc_codesign
"$lipo" -create "$work/arm64" "$work/x86_64" -output "$work/universal"
"$lipo" -create "$work/arm64-unsigned" "$work/x86_64" -output "$work/unsigned"

# A stage as the release makes it: the tree configured for macOS against the stand-in SDK (a
# pthread.h stub gets the configure through), the tiny universal executable in place of each one
# the build would link, the files the build makes without a compiler made, and the tree's own
# install rules. A target that installs one more program fails here, and contents.txt says the
# rest. Extra arguments go to cmake's configure.
add_threads_stub "$sdk"
installed_stage() {
  local tree=$1 stage=$2
  shift 2
  {
    cmake -S "$source_dir" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/macos-cross.cmake" \
      -DMACOS_SDK="$sdk" -DCMAKE_BUILD_TYPE=Release "$@" &&
      cmake --build "$tree" --target orbelin_demo_extension &&
      for program in orbelin-plugin orbelin-register orbelin-client; do
        cp "$work/universal" "$tree/bin/$program"
      done &&
      cmake --install "$tree" --prefix "$stage"
  } >"$tree.log" 2>&1 || fail "staging $stage: $(tail -20 "$tree.log")"
}
mkdir -p "$work/one" "$work/two/deeper"
installed_stage "$work/one/tree" "$work/one/stage"
# Another build folder, umask, and time.
(umask 077 && installed_stage "$work/two/deeper/tree" "$work/two/deeper/stage")
touch -d @1 "$work/two/deeper/stage/bin/orbelin-plugin"
files=$(cd "$work/one/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
copy_stage() { rm -rf "$1" && cp -R "$work/one/stage" "$1"; }

one=$("$pack" "$work/one/stage" "$work/out-one" "$checker" "${slices[@]}" 2>"$work/one.err" | tail -1) ||
  fail "packing the first stage: $(cat "$work/one.err")"
two=$("$pack" "$work/two/deeper/stage" "$work/out-two" "$checker" "${slices[@]}" 2>"$work/two.err" | tail -1) ||
  fail "packing the second stage: $(cat "$work/two.err")"
[ "$one" = "$work/out-one/$top.tar.gz" ] || fail "the path printed last: $one"
if [ ! -f "$one" ] || [ ! -f "$two" ]; then
  echo "FAIL: no archive to look into"
  exit 1
fi
cmp -s "$one" "$two" || fail "two stages of the same files give two archives"
grep -q "arm64: macOS 11.0 and later" "$work/one.err" || fail "no slice check in: $(cat "$work/one.err")"

# Packed by someone who is not root: the same bytes (owners root's all the same).
nobody=$(id -u nobody 2>/dev/null || true)
if [ "$(id -u)" = 0 ] && [ -n "$nobody" ] && command -v setpriv >/dev/null &&
  setpriv --reuid="$nobody" --regid="$nobody" --clear-groups unshare --map-root-user true 2>/dev/null; then
  chmod 755 "$work"
  mkdir -p "$work/out-nobody" && chown "$nobody" "$work/out-nobody"
  copy_stage "$work/nobody-stage"
  chown -R "$nobody" "$work/nobody-stage"
  setpriv --reuid="$nobody" --regid="$nobody" --clear-groups \
    "$pack" "$work/nobody-stage" "$work/out-nobody/packed" "$checker" "${slices[@]}" \
    >/dev/null 2>"$work/nobody.err" || fail "packing as nobody: $(cat "$work/nobody.err")"
  cmp -s "$one" "$work/out-nobody/packed/$top.tar.gz" || fail "packed by nobody, other bytes"
else
  echo "note: not run as root, or no user namespace for nobody: the packer's owner is not varied"
fi

# The archive: the listed files below the top folder, root's, dated by SOURCE_DATE_EPOCH; the
# gzip header without a time.
listing=$(TZ=UTC tar --numeric-owner --full-time -tvzf "$one")
got=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | LC_ALL=C sort)
want=$(sed "s|^|$top/|" <<<"$files" | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the archive's files: $(diff <(echo "$want") <(echo "$got"))"
awk '$2 != "0/0" { exit 1 }' <<<"$listing" || fail "entries not root's: $listing"
date=$(date -u -d @$SOURCE_DATE_EPOCH '+%Y-%m-%d %H:%M:%S')
awk -v d="$date" '$4 " " $5 != d { exit 1 }' <<<"$listing" || fail "entries not dated $date: $listing"
[ "$(od -An -tx1 -j4 -N4 "$one" | tr -d ' ')" = 00000000 ] || fail "a time in the gzip header"
grep -q "^-rwxr-xr-x 0/0 .* $top/bin/orbelin-plugin$" <<<"$listing" || fail "the host's mode: $listing"
grep -q "^-rw-r--r-- 0/0 .* $top/share/doc/orbelin/USER-GUIDE-macOS.md$" <<<"$listing" ||
  fail "the guide's mode: $listing"

# The installed documents' links lead to files and headings of the archive.
mkdir -p "$work/unpacked"
tar -xzf "$one" -C "$work/unpacked"
bash "$source_dir/tests/package/doc-links.sh" "$work/unpacked/$top" /share/doc/orbelin >/dev/null ||
  fail "links that lead nowhere: $(bash "$source_dir/tests/package/doc-links.sh" "$work/unpacked/$top" /share/doc/orbelin)"

# Refusals, each naming its reason.
refused() {  # STAGE TEXT
  if "$pack" "$1" "$work/out-refused" "$checker" "${slices[@]}" >/dev/null 2>"$work/refused.err"; then
    fail "$1 was packed"
  elif ! grep -qF "$2" "$work/refused.err"; then
    fail "$1 refused without \"$2\": $(cat "$work/refused.err")"
  fi
  [ ! -e "$work/out-refused/$top.tar.gz" ] || fail "$1: an archive was left"
}
copy_stage "$work/extra" && cp "$work/universal" "$work/extra/bin/virtual-reader"
refused "$work/extra" "not in contents.txt: bin/virtual-reader"
copy_stage "$work/missing" && rm "$work/missing/share/doc/orbelin/USER-GUIDE-macOS.md"
refused "$work/missing" "missing: share/doc/orbelin/USER-GUIDE-macOS.md"
copy_stage "$work/unsigned-stage" && cp "$work/unsigned" "$work/unsigned-stage/bin/orbelin-register"
refused "$work/unsigned-stage" "orbelin-register: arm64 slice: carries no code signature"

end_cross_test "macOS archive packing ($top.tar.gz, twice the same bytes)"

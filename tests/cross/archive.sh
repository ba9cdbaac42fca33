#!/usr/bin/env bash
# The macOS archive's packing (packaging/macos/pack.sh) without a macOS SDK: stages laid out as
# contents.txt lists, with tiny universal executables linked against the stand-in SDK in bin/.
# Two stages of the same files, made in other folders, in another order, under another umask and
# at other times, packed into two folders, give the same bytes; packed by a user who is not root
# too (in a user namespace), when the machine allows one. The archive holds exactly the listed
# files below its top folder, owned by root, dated by SOURCE_DATE_EPOCH. A stage with a file too
# many, one missing, or an arm64 slice without its signature is refused, saying which.
#   archive.sh SOURCE_DIR CHECKER WORK_PARENT
set -euo pipefail
source_dir=$1 checker=$2
work=$(mktemp -d "$3/archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/stand-in-sdk.sh"
find_macos_tools
for needed in "$lipo" "$ld64" "$(tool clang)" "$(tool cpack)"; do
  [ -n "$needed" ] || { echo "SKIP: clang, lld, llvm and cpack are needed"; exit 77; }
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pack=$source_dir/packaging/macos/pack.sh
slices=(arm64=11.0 x86_64=10.13)
export SOURCE_DATE_EPOCH=1700000000
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' "$source_dir/host/identity.h")
top=orbelin-$version-macos-universal

sdk=$work/sdk
make_stand_in_sdk "$sdk"
tiny_slice "$sdk" arm64 "$work/arm64"
tiny_slice "$sdk" x86_64 "$work/x86_64"
tiny_slice "$sdk" arm64 "$work/arm64-unsigned" -Wl,-no_adhoc_codesign
"$lipo" -create "$work/arm64" "$work/x86_64" -output "$work/universal"
"$lipo" -create "$work/arm64-unsigned" "$work/x86_64" -output "$work/unsigned"

files=$(sed '/^#/d; /^$/d; s|/$|/manifest.json|' "$source_dir/packaging/macos/contents.txt")
# STAGE [reverse]: each listed file, an executable in bin/, a line of text elsewhere.
make_stage() {
  local order=cat
  [ "${2:-}" = reverse ] && order=tac
  while IFS= read -r file; do
    mkdir -p "$1/$(dirname "$file")"
    if [[ "$file" == bin/* ]]; then
      cp "$work/universal" "$1/$file"
    else
      echo "$file" >"$1/$file"
    fi
  done < <($order <<<"$files")
}
make_stage "$work/one/stage"
(umask 077 && make_stage "$work/two/deeper/stage" reverse)
touch -d @1 "$work/two/deeper/stage/bin/orbelin-plugin"

one=$("$pack" "$work/one/stage" "$work/out-one" "$checker" "${slices[@]}" 2>"$work/one.err" | tail -1) ||
  fail "packing the first stage: $(cat "$work/one.err")"
two=$("$pack" "$work/two/deeper/stage" "$work/out-two" "$checker" "${slices[@]}" 2>"$work/two.err" | tail -1) ||
  fail "packing the second stage: $(cat "$work/two.err")"
[ "$one" = "$work/out-one/$top.tar.gz" ] || fail "the path printed last: $one"
[ -f "$one" ] && [ -f "$two" ] && { cmp -s "$one" "$two" || fail "two stages of the same files give two archives"; }
grep -q "arm64: macOS 11.0 and later" "$work/one.err" || fail "no slice check in: $(cat "$work/one.err")"

# Packed by someone who is not root: the same bytes (owners root's all the same).
nobody=$(id -u nobody 2>/dev/null || true)
if [ "$(id -u)" = 0 ] && [ -n "$nobody" ] && command -v setpriv >/dev/null &&
  setpriv --reuid="$nobody" --regid="$nobody" --clear-groups unshare --map-root-user true 2>/dev/null; then
  chmod 755 "$work"
  mkdir -p "$work/out-nobody" && chown "$nobody" "$work/out-nobody"
  (umask 022 && make_stage "$work/nobody-stage")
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

# Refusals, each naming its reason.
refused() {  # STAGE TEXT
  if "$pack" "$1" "$work/out-refused" "$checker" "${slices[@]}" >/dev/null 2>"$work/refused.err"; then
    fail "$1 was packed"
  elif ! grep -qF "$2" "$work/refused.err"; then
    fail "$1 refused without \"$2\": $(cat "$work/refused.err")"
  fi
  [ ! -e "$work/out-refused/$top.tar.gz" ] || fail "$1: an archive was left"
}
make_stage "$work/extra" && cp "$work/universal" "$work/extra/bin/virtual-reader"
refused "$work/extra" "not in contents.txt: bin/virtual-reader"
make_stage "$work/missing" && rm "$work/missing/share/doc/orbelin/USER-GUIDE-macOS.md"
refused "$work/missing" "missing: share/doc/orbelin/USER-GUIDE-macOS.md"
make_stage "$work/unsigned-stage" && cp "$work/unsigned" "$work/unsigned-stage/bin/orbelin-register"
refused "$work/unsigned-stage" "orbelin-register: arm64 slice: carries no code signature"

[ "$failures" -eq 0 ] && echo "macOS archive packing: OK ($top.tar.gz, twice the same bytes)"
exit $((failures != 0))

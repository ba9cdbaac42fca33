#!/usr/bin/env bash
# scripts/build-macos.sh as a release manager runs it. Without an SDK it stops with status 2,
# saying what it needs and where the layout is told; that much runs everywhere. With one (SDK, or
# MACOS_SDK), the release archive is built twice, from two build folders, and must be the same
# bytes; unpacked, it holds contents.txt's files, and its executables pass orbelin-macho-check
# (universal, macOS 10.13 on x86_64 and 11.0 on arm64, the arm64 slice signed by the linker with
# page hashes that match). Without an SDK that part is skipped, saying so.
#   release.sh SOURCE_DIR CHECKER WORK_DIR [SDK]
set -euo pipefail
source_dir=$1 checker=$2 work=$3 sdk=${4:-${MACOS_SDK:-}}
script=$source_dir/scripts/build-macos.sh
mkdir -p "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}

status=0
MACOS_SDK= "$script" >"$work/no-sdk.out" 2>"$work/no-sdk.err" || status=$?
[ "$status" = 2 ] || fail "without an SDK: status $status, not 2"
[ ! -s "$work/no-sdk.out" ] || fail "without an SDK, on stdout: $(cat "$work/no-sdk.out")"
grep -q "needs a macOS SDK folder" "$work/no-sdk.err" && grep -q "hid/mac/README.md" "$work/no-sdk.err" ||
  fail "without an SDK, not said what it needs and where: $(cat "$work/no-sdk.err")"
mkdir -p "$work/not-an-sdk"
status=0
"$script" "$work/not-an-sdk" >/dev/null 2>"$work/no-sdk.err" || status=$?
[ "$status" = 2 ] && grep -qF "$work/not-an-sdk is none: it lacks usr/include" "$work/no-sdk.err" ||
  fail "a folder that is no SDK: status $status, $(cat "$work/no-sdk.err")"

if [ -z "$sdk" ]; then
  echo "SKIP: no macOS SDK given (MACOS_SDK in the environment, or -DMACOS_SDK=... at configure):"
  echo "the release archive is built only against one; hid/mac/README.md tells the layout"
  exit 77
fi
for tree in a b; do
  BUILD_DIR=$work/tree-$tree "$script" "$sdk" >"$work/$tree.out" 2>"$work/$tree.err" ||
    fail "build-macos.sh in tree $tree: $(tail -20 "$work/$tree.err")"
done
archive=$(tail -1 "$work/a.out")
name=$(basename "$archive")
[[ "$name" =~ ^orbelin-[0-9.]+-macos-universal\.tar\.gz$ ]] || fail "the last line: $archive"
cmp "$archive" "$(tail -1 "$work/b.out")" ||
  fail "two build folders give two archives: diffoscope $work/tree-a/package $work/tree-b/package"

rm -rf "$work/unpacked"
mkdir -p "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
top=$work/unpacked/${name%.tar.gz}
while IFS= read -r entry; do
  [ -e "$top/$entry" ] || fail "the archive lacks $entry"
done < <(sed '/^#/d; /^$/d' "$source_dir/packaging/macos/contents.txt")
bash "$source_dir/tests/package/doc-links.sh" "$top" /share/doc/orbelin ||
  fail "the archive's documents have links that lead nowhere (above)"
"$checker" --slice arm64=11.0 --slice x86_64=10.13 "$top"/bin/orbelin-plugin \
  "$top"/bin/orbelin-register "$top"/bin/orbelin-client || fail "the unpacked executables (above)"
echo "macOS release: $name, twice the same bytes, universal and signed"

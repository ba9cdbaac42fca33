#!/usr/bin/env bash
# Packs a staged macOS installation (bin/, share/ as `cmake --install --prefix STAGE` lays them
# out) into OUT/orbelin-VERSION-macos-universal.tar.gz with CPack and prints its path. It first
# checks the stage: exactly the files of contents.txt, and each executable of bin/ with the
# slices given (ARCH=MIN, e.g. arm64=11.0 x86_64=10.13) checked by orbelin-macho-check: each
# naming its minimum macOS, the arm64 one signed with page hashes that match. The same stage
# gives the same bytes wherever it lies and whoever packs it: SOURCE_DATE_EPOCH (the last
# commit's time unless set) in every entry and none in the gzip header, owners root's, modes
# u=rwX,go=rX set here on the stage itself.
# Usage: packaging/macos/pack.sh STAGE OUT CHECKER ARCH=MIN...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
stage=$1 out=$2 checker=$3
shift 3
fail() {
  echo "packaging/macos/pack.sh: $*" >&2
  exit 1
}
[ "$#" -gt 0 ] || fail "name the slices (ARCH=MIN ...)"
umask 022
stage=$(cd "$stage" && pwd)
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' "$source/host/identity.h")
[ -n "$version" ] || fail "no version in host/identity.h"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null) ||
    fail "no commit to date the archive by; set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

# The stage against the list: each file listed is there, and nothing else is.
chmod -R u=rwX,go=rX "$stage"
problems=0
listed=$(sed '/^#/d; /^$/d' "$here/contents.txt")
while IFS= read -r entry; do
  if [[ "$entry" == */ ]]; then
    [ -n "$(find "$stage/$entry" -type f 2>/dev/null | head -1)" ] ||
      { echo "missing: $entry (a folder with files)" >&2; problems=1; }
  elif [ ! -f "$stage/$entry" ]; then
    echo "missing: $entry" >&2
    problems=1
  fi
done <<<"$listed"
while IFS= read -r file; do
  taken=0
  while IFS= read -r entry; do
    if [ "$file" = "$entry" ] || { [[ "$entry" == */ ]] && [[ "$file" == "$entry"* ]]; }; then
      taken=1
      break
    fi
  done <<<"$listed"
  [ "$taken" = 1 ] || { echo "not in contents.txt: $file" >&2; problems=1; }
done < <(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$problems" = 0 ] || fail "the stage $stage does not hold what contents.txt lists (above)"

slices=()
for slice in "$@"; do slices+=(--slice "$slice"); done
"$checker" "${slices[@]}" "$stage"/bin/* >&2 || fail "the executables are not fit for macOS (above)"

# Root's owners: the archive keeps the packer's, and unpacked by root they would become owners.
name=orbelin-$version-macos-universal
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
pack=(cpack --config "$here/archive.cmake" -B "$out" -D "CPACK_INSTALLED_DIRECTORIES=$stage;."
      -D CPACK_PACKAGE_VERSION="$version" -D CPACK_PACKAGE_FILE_NAME="$name")
if [ "$(id -u)" != 0 ]; then
  pack=(unshare --map-root-user "${pack[@]}")
fi
"${pack[@]}" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  fail "cpack failed (run as root, or as a user who may make a user namespace: unshare -r)"
}
rm -rf "$out/_CPack_Packages" "$out/cpack.log"
ls "$out/$name.tar.gz"

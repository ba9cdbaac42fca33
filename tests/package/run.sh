#!/usr/bin/env bash
# The Debian package as a user meets it, without touching this machine: built twice, from the
# clone and from its `git archive` (as a release tarball has it), into the same bytes; checked
# by lintian; its documents' links followed; then installed, run, registered and purged in a
# throwaway Debian root (in-root.sh) that root.sh unpacks from a cached tarball and enter.sh
# enters in namespaces of its own. Runs as root or as a normal user,
# twice in a row and beside a copy of itself in another build folder: all it writes is under
# WORK_DIR, and the tarball under CACHE_DIR.
# Usage: run.sh SOURCE_DIR WORK_DIR CACHE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$1 work=$2 cache=$3
fail() { echo "FAILED: $*"; exit 1; }

for tool in dpkg-deb dpkg-buildflags lintian mmdebstrap unshare flock cmake cpack; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (scripts/setup.sh installs it from scripts/packages/package.txt)"
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
cleanup() {
  rm -rf "$root" "$work/unpacked" "$work/source-archive.new"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The source as a release tarball gives it: `git archive` of the clone's files as they stand
# (committed or not), without .git, in a folder of its own. Kept for the next run, and only the
# files that changed are copied in, so that its build tree rebuilds only what changed.
archive=$work/source-archive
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  snapshot=$(git -C "$source" stash create)
  rm -rf "$archive.new"
  mkdir -p "$archive.new" "$archive"
  git -C "$source" archive "${snapshot:-HEAD}" | tar -x -C "$archive.new"
  (cd "$archive.new" && find . ! -type d) | while read -r file; do
    cmp -s "$archive.new/$file" "$archive/$file" &&
      [ "$(stat -c %A "$archive.new/$file")" = "$(stat -c %A "$archive/$file")" ] ||
      { mkdir -p "$(dirname "$archive/$file")" && rm -f "$archive/$file" &&
        cp -pP "$archive.new/$file" "$archive/$file"; }
  done
  (cd "$archive" && find . ! -type d) | while read -r file; do
    [ -e "$archive.new/$file" ] || [ -L "$archive.new/$file" ] || rm -f "$archive/$file"
  done
  rm -rf "$archive.new"
  [ ! -e "$archive/.git" ] || fail "the archive has a .git"
else
  archive=$source  # a tarball's tree already: two trees of one source
fi
# Two trees in two folders, kept for the next run (which then only rebuilds what changed), one
# from the clone and one from the archive: a build path, a time, an order or the history that
# reaches the package makes the two differ.
# A kept tree configured from another source folder (the clone, when a run had no .git to take
# the archive from) is one CMake refuses to reuse: its cache goes, and it is configured anew.
forget_other_source() {
  local cache=$1/CMakeCache.txt
  [ ! -f "$cache" ] || grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$2" "$cache" ||
    rm -rf "$cache" "$1/CMakeFiles"
}
forget_other_source "$work/tree-a" "$source"
"$source/packaging/deb/build.sh" "$work/tree-a" "$work/deb-a" >/dev/null
forget_other_source "$work/tree-b" "$archive"
# The archive lies in the clone's build folder: git must not find the clone's history from it.
GIT_CEILING_DIRECTORIES=$(dirname "$archive") \
  "$archive/packaging/deb/build.sh" "$work/tree-b" "$work/deb-b" >/dev/null
deb=$(ls "$work"/deb-a/*.deb)
cmp "$deb" "$work/deb-b/$(basename "$deb")" ||
  fail "the clone and its archive give two packages: diffoscope $work/deb-a $work/deb-b shows why"
echo "made $(basename "$deb") from the clone and from its archive (no .git), byte for byte the same"

# Every note counts: those the package keeps on purpose are overridden in
# packaging/deb/lintian-overrides, each with its reason.
lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" \
  2> >(grep -v 'running with root privileges' >&2) || fail "lintian found faults (above)"
echo "lintian: no error, warning, note or pedantic tag beyond the overridden ones"

# The installed documents' links, followed where they lie: each relative one names a file of
# the package (the anchor, if any, a heading of it).
rm -rf "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
bash "$here/doc-links.sh" "$work/unpacked" /usr/share/doc/orbelin ||
  fail "the installed documents have links that lead nowhere (above)"

bash "$here/root.sh" "$cache" "$root"
cp "$deb" "$root/var/tmp/orbelin.deb"
cp "$here/in-root.sh" "$here/fake-hidraw.sh" "$root/var/tmp/"
bash "$here/enter.sh" "$root" bash /var/tmp/in-root.sh /var/tmp/orbelin.deb /var/tmp/fake-hidraw.sh

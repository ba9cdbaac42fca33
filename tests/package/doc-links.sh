#!/usr/bin/env bash
# Follows every relative Markdown link of the documents in DOC_FOLDER of the unpacked package at
# ROOT, from where each document lies: the target must be a file of the package, and an anchor a
# heading of it (as a Markdown renderer makes anchors: lower case, spaces to "-", punctuation
# dropped). Prints each broken link; exit status 1 when there is one.
# Usage: doc-links.sh ROOT DOC_FOLDER
set -euo pipefail
root=$(cd "$1" && pwd) folder=$2
anchors() {
  sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
broken=0 count=0
for document in "$root$folder"/*.md; do
  while IFS= read -r link; do
    case "$link" in http://* | https://* | mailto:*) continue ;; esac
    count=$((count + 1))
    target=${link%%#*} anchor=
    [ "$target" = "$link" ] || anchor=${link#*#}
    if [ -z "$target" ]; then
      file=$document
    else
      file=$(realpath -m "$(dirname "$document")/$target")
    fi
    if [[ "$file" != "$root"/* || ! -f "$file" ]]; then
      echo "${document#"$root"}: ($link) names no file of the package"
      broken=1
    elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF "$anchor"; then
      echo "${document#"$root"}: ($link) names no heading of ${file#"$root"}"
      broken=1
    fi
  done < <(grep -o '\]([^)]*)' "$document" | sed 's/^](//; s/)$//; s/ .*//')
done
[ "$count" -gt 0 ] || { echo "no link found in $root$folder: the check saw nothing"; exit 1; }
[ "$broken" = 1 ] && exit 1
echo "documents: all $count relative links lead to files and headings of the package"

#!/usr/bin/env bash
# The real-browser test: Debian's chromium, headless, with the demo extension, talking to the
# built host over native messaging while the virtual reader serves the simulated HID bus.
# Usage: run.sh HOST VIRTUAL_READER REGISTER WORK_DIR. Exit 77 (skipped) only without chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
host=$1 virtual_reader=$2 register=$3 work=$4

# The real binary, not the /usr/bin/chromium wrapper, which adds flags and extensions of its own.
chromium=${ORBELIN_CHROMIUM:-}
for candidate in /usr/lib/chromium/chromium "$(command -v chromium || true)"; do
  if [ -z "$chromium" ] && [ -n "$candidate" ] && [ -x "$candidate" ]; then chromium=$candidate; fi
done
if [ -z "$chromium" ]; then
  echo "SKIPPED: Debian's chromium is not installed (scripts/setup.sh installs it with apt-get" \
       "from scripts/packages/browser.txt; that failed or was not run)"
  exit 77
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/packages/browser.txt)"; exit 1; }
done
for built in "$host" "$virtual_reader" "$register"; do
  [ -x "$built" ] || { echo "FAILED: $built has not been built"; exit 1; }
done

# playwright-core from the lock file, into the build tree; it never downloads a browser.
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
if ! cmp -s "$work/package-lock.json" "$work/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund \
     --loglevel=error)
  cp "$work/package-lock.json" "$work/node_modules/.installed-lock.json"
fi

# The extension as it is installed: its own files and the client module beside its page.
rm -rf "$work/extension"
mkdir -p "$work/extension"
cp "$source_dir"/extension/*.json "$source_dir"/extension/*.js "$source_dir"/extension/*.html \
   "$source_dir"/extension/*.css "$source_dir/client/orbelin.js" "$work/extension/"

export ORBELIN_TEST_HOST=$host ORBELIN_TEST_VIRTUAL_READER=$virtual_reader
export ORBELIN_TEST_REGISTER=$register ORBELIN_TEST_WORK=$work ORBELIN_TEST_CHROMIUM=$chromium
exec node --test "$here/demo.test.mjs"

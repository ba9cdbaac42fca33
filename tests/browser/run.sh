#!/usr/bin/env bash
# The real-browser tests: the demo extension in Debian's chromium or firefox-esr, headless,
# talking to the built development host over native messaging while the virtual reader serves
# the simulated HID bus.
# Usage: run.sh chromium|firefox HOST VIRTUAL_READER REGISTER WORK_DIR.
# Exit 77 (skipped) only without that browser.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
which=$1 host=$2 virtual_reader=$3 register=$4 work=$5

# The real binaries, not the /usr/bin wrappers, which add flags and extensions of their own.
case "$which" in
  chromium) override=${ORBELIN_CHROMIUM:-} candidates=(/usr/lib/chromium/chromium "$(command -v chromium || true)")
            package=chromium test=demo.test.mjs ;;
  firefox) override=${ORBELIN_FIREFOX:-} candidates=(/usr/lib/firefox-esr/firefox-esr "$(command -v firefox-esr || true)")
           package=firefox-esr test=firefox.test.mjs ;;
  *) echo "usage: run.sh chromium|firefox HOST VIRTUAL_READER REGISTER WORK_DIR"; exit 2 ;;
esac
browser=$override
for candidate in "${candidates[@]}"; do
  if [ -z "$browser" ] && [ -n "$candidate" ] && [ -x "$candidate" ]; then browser=$candidate; fi
done
if [ -z "$browser" ]; then
  echo "SKIPPED: Debian's $package is not installed (scripts/setup.sh installs it with apt-get" \
       "from scripts/packages/browser.txt; that failed or was not run)"
  exit 77
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/packages/browser.txt)"; exit 1; }
done
for built in "$host" "$virtual_reader" "$register"; do
  [ -x "$built" ] || { echo "FAILED: $built has not been built"; exit 1; }
done

# playwright-core and puppeteer-core from the lock file, into the build tree. Neither downloads a
# browser: nothing in the lock runs at install (no install scripts, and npm ci runs none), and
# both are told not to.
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
scripted=$(node -e 'const lock = require(process.argv[1]);
  console.log(Object.keys(lock.packages).filter((k) => lock.packages[k].hasInstallScript).join(" "))' \
  "$work/package-lock.json")
[ -z "$scripted" ] || { echo "FAILED: packages of the lock file run install scripts: $scripted"; exit 1; }
if ! cmp -s "$work/package-lock.json" "$work/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 \
     npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$work/package-lock.json" "$work/node_modules/.installed-lock.json"
fi

# The extension as it is installed: its own files and the client module beside its page.
rm -rf "$work/extension"
mkdir -p "$work/extension"
cp "$source_dir"/extension/*.json "$source_dir"/extension/*.js "$source_dir"/extension/*.html \
   "$source_dir"/extension/*.css "$source_dir/client/orbelin.js" "$work/extension/"

export ORBELIN_TEST_HOST=$host ORBELIN_TEST_VIRTUAL_READER=$virtual_reader
export ORBELIN_TEST_REGISTER=$register ORBELIN_TEST_WORK=$work
export ORBELIN_TEST_CHROMIUM=$browser ORBELIN_TEST_FIREFOX=$browser
export ORBELIN_TEST_DOCS=$source_dir/docs/BROWSERS.md
exec node --test "$here/$test"

#!/usr/bin/env bash
# The benchmark command: installs the packages, builds a Release tree with the benchmarks
# (build-bench/, ORBELIN_BENCH=ON, no tests), then runs the driver (the host beside the two
# reference hosts, pinned and unpinned) and the in-process hot paths. Prints one Markdown report.
# The start-up comparison holds three builds of the host to the target: the simulated-platform host
# that the other figures use, the Linux host of the same Release tree, and the Debian package's.
# Not part of the tests or of CI.
#   scripts/bench.sh [driver options...]   e.g. --quick, --cpu 3, --only forwarding
set -euo pipefail
cd "$(dirname "$0")/.."

export BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
BUILD_TYPE=Release CMAKE_ARGS="-DORBELIN_BENCH=ON -DBUILD_TESTING=OFF" scripts/setup.sh >&2

# The host as the Debian package ships it: built with no build type of CMake's and Debian's own
# flags from dpkg-buildflags (as a Debian package's build gets them; DEB_BUILD_MAINT_OPTIONS
# chooses others, e.g. hardening=+all), in a tree of its own. It joins the start-up comparison.
deb_dir=${BENCH_DEB_BUILD_DIR:-build-bench-deb}
flags() { dpkg-buildflags --get "$1"; }
CFLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  LDFLAGS="$(flags LDFLAGS)" cmake -S . -B "$deb_dir" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$deb_dir" -j"${JOBS:-$(nproc)}" --target orbelin-plugin >&2

# One processor for the pinned figures of both programs: the quietest now, unless --cpu is given.
cpu=$("$BUILD_DIR/bench/driver" --print-quietest-cpu)
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do [ "${args[i]}" = "--cpu" ] && cpu=${args[i + 1]}; done
# The 8,000 reports/s run once more with the host on the next processor, apart from the driver's.
apart=()
[ "$(nproc)" -gt 1 ] && apart=(--host-cpu $(((cpu + 1) % $(nproc))))

echo "Command: scripts/bench.sh $*"
echo "Debian's flags (dpkg-buildflags${DEB_BUILD_MAINT_OPTIONS:+, DEB_BUILD_MAINT_OPTIONS=$DEB_BUILD_MAINT_OPTIONS}): CXXFLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS | sed "s|$PWD|.|g") LDFLAGS=$(flags LDFLAGS)"
"$BUILD_DIR/bench/driver" --cpu "$cpu" "${apart[@]}" \
  --startup-host "orbelin-plugin (Release, hidraw)=$BUILD_DIR/bin/orbelin-plugin" \
  --startup-host "orbelin-plugin (Debian package, hidraw)=$deb_dir/bin/orbelin-plugin" "$@"
echo
echo "### Resident memory under the page's floods (bench/memory/flood_rss.cpp)"
echo
"$BUILD_DIR/bench/flood-rss" "orbelin-plugin (Release, hidraw)=$BUILD_DIR/bin/orbelin-plugin"
echo
echo "### In-process hot paths (libbenchmark)"
echo
echo '```'
echo "pinned to processor $cpu"
taskset -c "$cpu" "$BUILD_DIR/bench/hotpaths" --benchmark_min_time=0.2 2>&1
echo '```'

# Through Chromium, when Debian's chromium and node are there: the same page-side figures for
# the host and the echo hosts in one profile (bench/browser/chromium.mjs). The host is the Linux
# one of the Release tree, as a Linux user's Chromium starts it; with no reader, its path is the
# messaging alone. playwright-core comes
# from the browser tests' lock file, into the bench tree, running no install script.
chromium=${ORBELIN_CHROMIUM:-/usr/lib/chromium/chromium}
if [ -x "$chromium" ] && command -v node >/dev/null && command -v npm >/dev/null; then
  work=$PWD/$BUILD_DIR/browser
  mkdir -p "$work"
  cp tests/browser/package.json tests/browser/package-lock.json "$work/"
  if ! cmp -s "$work/package-lock.json" "$work/node_modules/.installed-lock.json" 2>/dev/null; then
    (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 \
      npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
    cp "$work/package-lock.json" "$work/node_modules/.installed-lock.json"
  fi
  rm -rf "$work/extension"
  mkdir -p "$work/extension"
  cp extension/*.json extension/*.js extension/*.html extension/*.css client/orbelin.js \
    "$work/extension/"
  ORBELIN_BENCH_CHROMIUM=$chromium ORBELIN_BENCH_HOST=$BUILD_DIR/bin/orbelin-plugin \
    ORBELIN_BENCH_ECHO=$BUILD_DIR/bench/echo-min ORBELIN_BENCH_ECHO_LOG=$BUILD_DIR/bench/echo-log \
    ORBELIN_BENCH_ECHO_HANDOFF=$BUILD_DIR/bench/echo-handoff \
    ORBELIN_BENCH_REGISTER=$BUILD_DIR/bin/orbelin-register ORBELIN_BENCH_WORK=$work \
    node bench/browser/chromium.mjs
else
  echo
  echo "(Chromium figures skipped: no $chromium, or no node and npm)"
fi

#!/usr/bin/env bash
# Finds the tests that fail by chance: runs the suite (or one label) again and again in random
# order, with more jobs than processors and a load beside it, in the normal build tree and in
# each sanitizer tree that is built, then lists every test that failed at least once, with its
# rate and the text of its first failure.
#
#   scripts/stress-tests.sh [label] [runs]
#
#   label  a ctest label (a regex, as ctest -L takes it); "" or "all" for the whole suite
#   runs   runs per build tree (default 5); 0 lists again what STRESS_OUT holds from earlier
#          runs (of a stress run stopped early, say)
#
# Environment:
#   STRESS_CPUS=0,1   the processors everything runs on, tests and load (taskset -c); default:
#                     every processor this shell may use. Two of them imitate a small machine.
#   STRESS_LOAD=burn  beside the tests: "burn", one busy loop per processor (the default);
#                     "suite", the same tests in a second loop at once (less the tests that share
#                     the build tree's fixed folders: windows, qemu, browser, package); "none"
#   STRESS_JOBS=N     ctest -j (default: twice the processors, plus one)
#   STRESS_TREES="build build-tsan"
#                     the build trees (default: build, then build-asan and build-tsan when
#                     scripts/sanitizers.sh has made them)
#   STRESS_EXCLUDE=qemu|browser
#                     labels left out (a regex of whole labels, as in ctest -LE '^(...)$')
#   STRESS_OUT=DIR    where each run's results go (default: build/stress/LABEL-TIME)
#
# The sanitizer trees leave out the browser and QEMU tests, as scripts/sanitizers.sh does. The
# exit status is 1 when any test failed, and the summary (also in DIR/summary.txt) names the run
# whose full output shows the first failure: DIR/TREE/run-N.log.
set -euo pipefail
cd "$(dirname "$0")/.."

label=${1:-}
[ "$label" != all ] || label=
runs=${2:-5}
load=${STRESS_LOAD:-burn}
case "$load" in
  burn | suite | none) ;;
  *) echo "STRESS_LOAD must be burn, suite or none, not $load" >&2; exit 2 ;;
esac

# The processors given, counted from the list itself: nproc honours OMP_NUM_THREADS, which says
# nothing about how many processors the tests compete for.
cpus=${STRESS_CPUS:-$(taskset -pc $$ | sed 's/.*: *//')}
cpu_count=0
IFS=, read -ra ranges <<<"$cpus"
for range in "${ranges[@]}"; do
  if [[ $range =~ ^([0-9]+)-([0-9]+)$ ]]; then
    cpu_count=$((cpu_count + BASH_REMATCH[2] - BASH_REMATCH[1] + 1))
  elif [[ $range =~ ^[0-9]+$ ]]; then
    cpu_count=$((cpu_count + 1))
  else
    echo "STRESS_CPUS: not a processor list: $cpus" >&2
    exit 2
  fi
done
jobs=${STRESS_JOBS:-$((2 * cpu_count + 1))}
pin=(taskset -c "$cpus")

if [ -n "${STRESS_TREES:-}" ]; then
  read -ra trees <<<"$STRESS_TREES"
else
  trees=()
  for tree in build build-asan build-tsan; do
    [ -f "$tree/CTestTestfile.cmake" ] && trees+=("$tree")
  done
fi
[ ${#trees[@]} -gt 0 ] || { echo "no build tree: build one first (scripts/setup.sh)" >&2; exit 2; }

out=${STRESS_OUT:-build/stress/${label:-all}-$(date -u +%Y%m%dT%H%M%S)}
out=$(mkdir -p "$out" && cd "$out" && pwd)
. scripts/sanitizer-options.sh

# Everything started in the background is ours to end: each in a session of its own (setsid),
# so that its process group, children and all, ends with it.
background=()
stop_background() {
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${background[@]}"; do wait "$pid" 2>/dev/null || true; done
  background=()
}
trap stop_background EXIT
trap 'exit 130' INT TERM

# ctest's selection for a tree: the label, less the labels left out and, under a sanitizer,
# the browser and QEMU tests. ctest takes one -LE.
selection() {
  local args=() exclude=${STRESS_EXCLUDE:-}
  [ -z "$label" ] || args+=(-L "$label")
  case "$1" in
    *-asan | *-tsan) exclude="${exclude:+$exclude|}browser|qemu" ;;
  esac
  [ -z "$exclude" ] || args+=(-LE "^($exclude)\$")
  [ ${#args[@]} -eq 0 ] || printf '%s\n' "${args[@]}"
}

start_load() {
  local tree=$1
  case "$load" in
    burn)
      for ((i = 0; i < cpu_count; i++)); do
        "${pin[@]}" setsid bash -c 'while :; do :; done' &
        background+=($!)
      done
      ;;
    suite)
      # A second ctest in the same tree would share its Wine prefix, QEMU image and staging
      # folders; those tests (and the browser ones) are left out of the load.
      local args=()
      [ -z "$label" ] || args+=(-L "$label")
      "${pin[@]}" setsid bash -c 'while :; do ctest --test-dir "$0" "${@}" >/dev/null 2>&1 || true; done' \
        "$tree" "${args[@]}" -LE '^(windows|qemu|browser|package)$' --schedule-random -j"$jobs" \
        --output-junit "$out/$(basename "$tree")/load.xml" &
      background+=($!)
      ;;
  esac
}

echo "stress: ${label:-every test}, $runs runs per tree in ${trees[*]}; processors $cpus" \
  "($cpu_count), ctest -j$jobs, load: $load; results in $out"
for tree in "${trees[@]}"; do
  [ "$runs" -gt 0 ] || break
  dir=$out/$(basename "$tree")
  mkdir -p "$dir"
  mapfile -t args < <(selection "$tree")
  start_load "$tree"
  start=$(date +%s)
  for ((run = 1; run <= runs; run++)); do
    run_start=$(date +%s)
    status=0
    "${pin[@]}" ctest --test-dir "$tree" "${args[@]}" --schedule-random -j"$jobs" \
      --output-on-failure --output-junit "$dir/run-$run.xml" >"$dir/run-$run.log" 2>&1 ||
      status=$?
    summary=$(grep -E '^[0-9]+% tests passed' "$dir/run-$run.log" || echo "ctest ended with status $status")
    echo "  $tree run $run/$runs: $summary ($(($(date +%s) - run_start)) s)"
    echo "$(($(date +%s) - start))" >"$dir/seconds"  # so far, for a run stopped early
  done
  stop_background
done

# Every run's JUnit file, per tree: how often each test failed, and its first failure's text.
perl -e '
  use strict;
  my ($out, $label, @trees) = @ARGV;
  my $failed_any = 0;
  sub unescape { my $t = shift; $t =~ s/&lt;/</g; $t =~ s/&gt;/>/g; $t =~ s/&quot;/"/g;
                 $t =~ s/&apos;/\x27/g; $t =~ s/&#(\d+);/chr($1)/ge; $t =~ s/&amp;/&/g; $t }
  my $mark = qr/Failure|FAILED|ERROR: |WARNING: |runtime error|Timeout|Segmentation|Abort/;
  # The lines that say what went wrong: from the first failure mark on, a screenful at most.
  sub gist {
    my @lines = split /\n/, shift;
    my ($at) = grep { $lines[$_] =~ $mark } 0 .. $#lines;
    $at //= @lines > 20 ? @lines - 20 : 0;  # no mark: the end of the output
    my $end = $at + 24 > $#lines ? $#lines : $at + 24;
    # A line of a screenful at most: a failed comparison may quote a whole transcript.
    return join "", map { "      | " . (length > 300 ? substr($_, 0, 300) . " ..." : $_) . "\n" }
      @lines[$at .. $end];
  }
  for my $tree (@trees) {
    (my $name = $tree) =~ s{.*/}{};
    my $dir = "$out/$name";
    my (%runs, %fails, %first, %first_run, %unrun);
    my ($run_count, $tests_seen, @early) = (0, 0);
    for (my $run = 1; -e "$dir/run-$run.log"; $run++) {
      # A run ended before ctest wrote its results (killed, say): said below, not skipped over.
      if (!-e "$dir/run-$run.xml") {
        push @early, $run;
        next;
      }
      $run_count++;
      local $/; open my $fh, "<", "$dir/run-$run.xml" or next; my $xml = <$fh>; close $fh;
      # How each test ended, as ctest put it ("Failed", "Timeout", "Exception: SegFault").
      my %ended;
      if (open my $log, "<", "$dir/run-$run.log") {
        my $text = <$log>;
        $ended{$1} = $2 while $text =~ /Test +#\d+: (\S+) \.*\s*\*\*\*(\S[^\n]*?)\s+[\d.]+ sec/g;
      }
      while ($xml =~ m{<testcase\s([^>]*?)(/>|>(.*?)</testcase>)}gs) {
        my ($attrs, $body) = ($1, $3 // "");
        my ($test) = $attrs =~ /name="([^"]*)"/; $test = unescape($test);
        my ($status) = $attrs =~ /status="([^"]*)"/;
        $tests_seen++;
        $runs{$test}++;
        my $bad = $status eq "fail" || $body =~ /<failure/;
        # A test that ctest could not run (its fixture failed, its program is missing) failed too.
        $bad ||= $status eq "notrun" && $body !~ /<skipped message="SKIP_/;
        next unless $bad;
        # Not run since a fixture failed: counted under that fixture, which is listed itself.
        if ($body =~ /Failed test dependencies: ([^<]*)/) {
          $unrun{$1}++;
          next;
        }
        $fails{$test}++;
        next if exists $first{$test};
        my ($text) = $body =~ m{<system-out>(.*?)</system-out>}s;
        my ($message) = $body =~ m{<(?:failure|skipped)\s+message="([^"]*)"};
        $text = unescape($text // "");
        $text = unescape($message // "") . "\n" . $text if $text !~ /\S/;
        $first{$test} = "      | ctest: " . ($ended{$test} // "Failed") . "\n" . gist($text);
        chomp $first{$test};
        $first_run{$test} = $run;
      }
    }
    my $seconds = -e "$dir/seconds" ? do { open my $s, "<", "$dir/seconds"; 0 + <$s> } : 0;
    my $per_run = $run_count ? int($tests_seen / $run_count) : 0;
    my @bad = sort { $fails{$b} <=> $fails{$a} || $a cmp $b } keys %fails;
    printf "%s: %d runs of %s (%d tests a run) in %d s; %s\n", $tree, $run_count,
      $label eq "" ? "the whole suite" : "-L $label", $per_run, $seconds,
      @bad == 0 ? "no test failed" : @bad == 1 ? "1 test failed" : scalar(@bad) . " tests failed";
    for my $test (@bad) {
      $failed_any = 1;
      printf "  %d/%d  %s  (first in %s/run-%d.log)\n%s\n", $fails{$test}, $runs{$test}, $test,
        $dir, $first_run{$test}, $first{$test};
    }
    for my $fixture (sort keys %unrun) {
      $failed_any = 1;
      printf "  and %d test runs not run, since %s failed\n", $unrun{$fixture}, $fixture;
    }
    for my $run (@early) {
      $failed_any = 1;
      printf "  run %d ended without results (%s/run-%d.log)\n", $run, $dir, $run;
    }
  }
  exit $failed_any;
' "$out" "$label" "${trees[@]}" | tee "$out/summary.txt"
exit "${PIPESTATUS[0]}"

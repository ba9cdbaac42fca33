# Shared by fuzz-smoke.sh and fuzz-long.sh (sourced, from the tree's root): the clang build of the
# libFuzzer targets with ASan and UBSan, the targets, and each one's options.

fuzz_dir=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_targets=(inbound_stream message_path wide_text data_interface linux_device win_device hostile_device)

fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORBELIN_FUZZ=ON -DORBELIN_SANITIZE=address -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$fuzz_dir" -j"${JOBS:-$(nproc)}" --target fuzz_targets
}

# The largest input worth trying (one full frame and more for the byte stream).
fuzz_max_len() {
  case "$1" in
    inbound_stream) echo 40000 ;;
    message_path) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# Options of every run. FUZZ_RSS_MB: the memory limit. AddressSanitizer keeps a record of every
# thread the process ever started and never reuses one (clang 14: 190 bytes each, some 270 with
# its quarantine; no option bounds it). The host-lifetime targets and win_device start one or two
# threads per input, so one process grows by about 300 bytes per input (more where an input starts
# more threads) whatever the host does; fuzz-long.sh starts a fresh process every
# FUZZ_ROUND_SECONDS, so that none gets near the limit.
# -close_fd_mask=2: the host's diagnostics go nowhere; libFuzzer and the
# sanitizers keep their own copy of stderr for reports.
fuzz_options() {
  echo -max_len="$(fuzz_max_len "$1")" -timeout=60 -rss_limit_mb="${FUZZ_RSS_MB:-4096}" -close_fd_mask=2 \
    -print_final_stats=1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

// The host's code writes frames to fd 1 and diagnostics to fd 2. While a benchmark runs, both go
// to /dev/null, so the figures include the write(2) calls but no terminal; libbenchmark's
// own output is back in place once the benchmark's loop ends.
#ifndef ORBELIN_BENCH_QUIET_STREAMS_H
#define ORBELIN_BENCH_QUIET_STREAMS_H

#include <fcntl.h>
#include <unistd.h>

struct QuietStreams {
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);

  QuietStreams() {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStreams() {
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;
};

#endif  // ORBELIN_BENCH_QUIET_STREAMS_H

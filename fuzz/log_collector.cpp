#include "log_collector.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fail.h"

// Where the sanitizers write their reports; present only in a sanitized build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

namespace {

constexpr int kPipeSize = 1 << 20;

int pipe_fd = -1;      // read end, non-blocking
int before_fd = -1;    // stderr as it was
bool pass_on = false;  // whether that was somewhere (not /dev/null)
std::string text;      // since the last TakeLog

}  // namespace

void StartLogCollector() {
  before_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (before_fd < 0) Fail("cannot keep stderr");
  SetFailFd(before_fd);
  // libFuzzer's -close_fd_mask=2 leaves /dev/null on fd 2, having sent the reports elsewhere
  // already; otherwise they go to the stderr from before.
  struct stat now, null;
  bool discarded = fstat(STDERR_FILENO, &now) == 0 && stat("/dev/null", &null) == 0 &&
                   S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev;
  pass_on = !discarded;
  if (pass_on && __sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(before_fd)));
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2 failed");
  if (fcntl(ends[1], F_SETPIPE_SZ, kPipeSize) < kPipeSize) Fail("stderr pipe too small");
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  if (dup2(ends[1], STDERR_FILENO) < 0) Fail("dup2 onto stderr failed");
  close(ends[1]);
  pipe_fd = ends[0];  // lives as long as the process, like stderr
  atexit(DrainLog);   // what is written last (a driver's summary) is passed on too
}

void DrainLog() {
  if (pipe_fd < 0) return;
  char chunk[65536];
  ssize_t n;
  while ((n = read(pipe_fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(n));
    if (pass_on && write(before_fd, chunk, static_cast<size_t>(n)) < 0) {
      // Nowhere to pass it on: the text is still kept.
    }
  }
}

std::string TakeLog() {
  DrainLog();
  std::string taken;
  taken.swap(text);
  return taken;
}

}  // namespace fuzz

#include "log_collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fail.h"

// Where the sanitizers write their reports; present only in a sanitized build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

namespace {

// No host line holds this: it marks the end of what TakeLog wants.
const std::string kMark = "\n\x01orbelin-fuzz-log-mark\x01\n";
constexpr int kPipeSize = 1 << 20;
constexpr int kMarkTimeoutMs = 60000;

std::mutex mutex;
std::condition_variable arrived;
std::string text;  // since the last TakeLog
size_t marks = 0;

void Collect(int from, int to) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(from, chunk, sizeof chunk);
    if (n <= 0) return;  // the process is ending
    std::lock_guard<std::mutex> lock(mutex);
    size_t from_here = text.size() >= kMark.size() ? text.size() - kMark.size() + 1 : 0;
    text.append(chunk, static_cast<size_t>(n));
    for (size_t at; (at = text.find(kMark, from_here)) != std::string::npos;) {
      text.erase(at, kMark.size());
      from_here = at;
      ++marks;
    }
    // Passed on as it comes, marks and all: a log read there is a debugging aid only.
    if (write(to, chunk, static_cast<size_t>(n)) < 0) {
      // Nowhere to pass it on: the text is still kept.
    }
    arrived.notify_all();
  }
}

}  // namespace

void StartLogCollector() {
  int before = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (before < 0) Fail("cannot keep stderr");
  SetFailFd(before);
  // Unless libFuzzer has already sent the reports elsewhere (it does with -close_fd_mask=2,
  // leaving /dev/null on fd 2), they go to the stderr from before.
  struct stat now, null;
  bool discarded = fstat(STDERR_FILENO, &now) == 0 && stat("/dev/null", &null) == 0 &&
                   now.st_rdev == null.st_rdev && S_ISCHR(now.st_mode);
  if (!discarded && __sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(before)));
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2 failed");
  fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
  if (dup2(ends[1], STDERR_FILENO) < 0) Fail("dup2 onto stderr failed");
  close(ends[1]);
  std::thread(Collect, ends[0], before).detach();  // lives as long as the process, like stderr
}

std::string TakeLog() {
  if (write(STDERR_FILENO, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size()))
    Fail("cannot write the log mark");
  std::unique_lock<std::mutex> lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::milliseconds(kMarkTimeoutMs), [] { return marks > 0; }))
    Fail("log mark not seen within %d ms", kMarkTimeoutMs);
  --marks;
  return std::move(text);
}

}  // namespace fuzz

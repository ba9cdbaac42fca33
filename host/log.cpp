#include "host/log.h"

#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>

#include "host/write_all.h"

namespace {

// One writer at a time: a line longer than PIPE_BUF reaches a pipe in several writes, and no
// other thread's line may land between them.
std::mutex log_mutex;

}  // namespace

void LogText(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  WriteAll(STDERR_FILENO, text.data(), text.size());  // a closed stderr is not ours to report
}

bool LogTextIfReady(const std::string& text) {
  // The lock may be held by a thread that waits on a full stderr: never wait for it here.
  std::unique_lock<std::mutex> lock(log_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  pollfd entry{STDERR_FILENO, POLLOUT, 0};
  if (poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) return false;
  // Room for a short line now: one write, which takes it whole.
  return write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Log(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    LogText(std::string(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  LogText(big);
}

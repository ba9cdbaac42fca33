#include "host/log.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "host/write_all.h"

namespace {

#ifndef PIPE_BUF
#define PIPE_BUF 512  // the least POSIX allows
#endif

// A line of up to PIPE_BUF bytes reaches a pipe (what a browser gives the host) whole with one
// write, whatever other threads write at the same time, and /dev/null or a file with one write
// too: such lines share the lock, so threads never wait for each other's lines (on one processor,
// waking a thread that then blocks on a held lock cost a fifth of a round trip). A longer line
// reaches a pipe in several writes and holds the lock alone, so no line lands between its pieces.
std::shared_mutex log_lock;

// One write of the whole text; what it wrote, or -1 with errno.
ssize_t WriteOnce(const std::string& text) {
  ssize_t n;
  do {
    n = write(STDERR_FILENO, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

void LogText(const std::string& text) {
  size_t done = 0;
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> shared(log_lock);
    ssize_t n = WriteOnce(text);
    if (n == static_cast<ssize_t>(text.size())) return;
    // A closed or failing stderr is not ours to report. A full non-blocking pipe took nothing:
    // the line waits below. Only a file or a terminal takes part of a short line.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (n > 0) done = static_cast<size_t>(n);
  }
  std::lock_guard<std::shared_mutex> alone(log_lock);
  WriteAll(STDERR_FILENO, text.data() + done, text.size() - done);
}

bool LogTextIfReady(const std::string& text) {
  // The lock may be held by a thread that waits on a full stderr: never wait for it here. The
  // text is short, so it shares the lock like any short line.
  std::shared_lock<std::shared_mutex> shared(log_lock, std::try_to_lock);
  if (!shared.owns_lock()) return false;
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

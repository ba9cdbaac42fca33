#include "host/log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/socket.h>
#endif

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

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

// How a line reaches stderr (set by PrepareLog before other threads exist). A browser's stderr
// is a pipe whose open file description the browser shares, so its flags are not ours to
// change; on Linux a pipe or FIFO gets a description of its own, opened non-blocking, and a
// socket gets non-blocking sends. Where no description of its own can be had, a pipe is asked
// first whether it has room (kPollFirst): two threads that find the same last room may still
// make one of them wait. Anything else (a file, a terminal, /dev/null) takes a line at once.
enum class Route { kPlain, kOwnDescription, kSocket, kPollFirst };
Route route = Route::kPlain;
int log_fd = STDERR_FILENO;
int wait_ms = kLogWaitMs;  // set by PrepareLog

// Lines dropped since the last one written, and whether a long line was cut part-way (the next
// text written must begin a line of its own). `stalled`: a line has already waited its whole
// bound since stderr last took one, so the next ones do not wait at all.
std::atomic<size_t> dropped{0};
std::atomic<bool> line_cut{false};
std::atomic<bool> stalled{false};

// What LogText gathers on this thread between BeginLogGather and EndLogGather, and whether it is
// gathering. Always at most PIPE_BUF bytes, so that it goes in one write, whole.
thread_local std::string gathered;
thread_local bool gathering = false;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One attempt at writing, which never waits on the routes of their own; what it wrote, or -1
// with errno (EAGAIN: no room now).
ssize_t WriteOnce(const char* data, size_t size) {
  ssize_t n;
  do {
#ifdef __linux__
    if (route == Route::kSocket) {
      n = send(log_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      continue;
    }
#endif
    if (route == Route::kPollFirst) {
      pollfd entry{log_fd, POLLOUT, 0};
      if (poll(&entry, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
      }
      // Room for one piece of PIPE_BUF, never for more: a blocking write of more would wait.
      if (size > PIPE_BUF) size = PIPE_BUF;
    }
    n = write(log_fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes as much of `data` as stderr takes before `deadline_ms`: what it wrote. Stops early on
// an error other than a full stderr (closed, gone), reported through *failed.
size_t WriteBefore(const char* data, size_t size, int64_t deadline_ms, bool* failed) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = WriteOnce(data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *failed = true;
      return done;
    }
    const int64_t left = deadline_ms - NowMs();
    if (left <= 0) return done;
    pollfd entry{log_fd, POLLOUT, 0};
    if (poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      *failed = true;
      return done;
    }
  }
  return done;
}

int64_t Deadline() {
  return stalled.load(std::memory_order_relaxed) ? 0 : NowMs() + wait_ms;
}

// `rest`, the part of a text that did not go, is lost: its lines counted (a gathered text holds
// several), and no line waits again until stderr takes one.
void Dropped(std::string_view rest, bool cut_part_way) {
  size_t lines = 0;
  for (char c : rest) lines += c == '\n' ? 1 : 0;
  dropped.fetch_add(lines > 0 ? lines : 1);
  if (cut_part_way) line_cut.store(true);
  stalled.store(true, std::memory_order_relaxed);
}

// With the lock held alone: the count of lines dropped (once stderr takes it), then the rest of
// `text` after the `done` bytes already written.
void WriteAlone(std::string_view text, size_t done) {
  const int64_t deadline = Deadline();
  bool failed = false;
  const size_t lost = dropped.load();
  if (lost > 0) {
    const std::string notice =
        std::string(line_cut.load() ? "\n" : "") + std::to_string(lost) + " log lines dropped\n";
    size_t wrote = WriteBefore(notice.data(), notice.size(), deadline, &failed);
    if (wrote < notice.size()) {
      if (!failed) Dropped(text.substr(done), wrote > 0 || done > 0);
      return;
    }
    dropped.fetch_sub(lost);
    line_cut.store(false);
  }
  size_t wrote = WriteBefore(text.data() + done, text.size() - done, deadline, &failed);
  if (wrote < text.size() - done) {
    if (!failed) Dropped(text.substr(done + wrote), wrote > 0 || done > 0);
    return;
  }
  stalled.store(false, std::memory_order_relaxed);
}

}  // namespace

void ReleaseLog() {
  if (route == Route::kOwnDescription) close(log_fd);
  route = Route::kPlain;
  log_fd = STDERR_FILENO;
  dropped.store(0);
  line_cut.store(false);
  stalled.store(false);
}

namespace {

// ORBELIN_LOG_WAIT_MS when it holds a whole number of milliseconds in range; else kLogWaitMs.
int WaitFromEnvironment() {
  const char* text = getenv("ORBELIN_LOG_WAIT_MS");
  char* end = nullptr;
  const long value = text != nullptr ? strtol(text, &end, 10) : 0;
  const bool usable = text != nullptr && *text != '\0' && *end == '\0';
  return usable && value >= 1 && value <= 600000 ? static_cast<int>(value) : kLogWaitMs;
}

}  // namespace

void PrepareLog() {
  ReleaseLog();
  wait_ms = WaitFromEnvironment();
#if defined(__linux__)
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    route = Route::kSocket;
  } else if (S_ISFIFO(info.st_mode)) {
    // A second description of the same pipe: non-blocking for us alone, the browser's unchanged.
    int own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    route = own >= 0 ? Route::kOwnDescription : Route::kPollFirst;
    if (own >= 0) log_fd = own;
  }
#elif !defined(_WIN32)
  struct stat info;
  if (fstat(STDERR_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) route = Route::kPollFirst;
#endif
}

size_t DroppedLogLines() {
  return dropped.load();
}

void BeginLogGather() {
  gathering = true;
}

void EndLogGather() {
  gathering = false;
  if (gathered.empty()) return;
  LogText(gathered);
  gathered.clear();
}

void LogText(std::string_view text) {
  if (gathering) {
    if (gathered.size() + text.size() <= PIPE_BUF) {
      gathered.append(text.data(), text.size());
      return;
    }
    EndLogGather();  // what came first goes first
    gathering = true;
    if (text.size() <= PIPE_BUF) {
      gathered.assign(text.data(), text.size());
      return;
    }
  }
  size_t done = 0;
  if (text.size() <= PIPE_BUF && dropped.load(std::memory_order_relaxed) == 0) {
    std::shared_lock<std::shared_mutex> shared(log_lock);
    // The usual case first: one write that takes the whole line.
    ssize_t n = route == Route::kPlain || route == Route::kOwnDescription
                    ? write(log_fd, text.data(), text.size())
                    : WriteOnce(text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) {
      if (stalled.load(std::memory_order_relaxed)) stalled.store(false, std::memory_order_relaxed);
      return;
    }
    if (n < 0 && errno == EINTR) n = WriteOnce(text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) return;
    // A closed or failing stderr is not ours to report. A full pipe took nothing: the line
    // waits, for a bounded time, below. Only a file, a terminal or a socket takes part of a
    // short line, and the rest must follow before any other line.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (n > 0) {
      done = static_cast<size_t>(n);
    } else if (route != Route::kPlain) {
      // Another short line may wait beside this one: neither blocks the other.
      bool failed = false;
      size_t wrote = WriteBefore(text.data(), text.size(), Deadline(), &failed);
      if (wrote == text.size()) {
        stalled.store(false, std::memory_order_relaxed);
      } else if (!failed) {
        Dropped(text.substr(wrote), wrote > 0);  // a socket may have taken part of it
      }
      return;
    }
  }
  std::lock_guard<std::shared_mutex> alone(log_lock);
  WriteAlone(text, done);
}

bool LogTextIfReady(const std::string& text) {
  // The lock may be held by a thread that waits on a full stderr: never wait for it here. The
  // text is short, so it shares the lock like any short line.
  std::shared_lock<std::shared_mutex> shared(log_lock, std::try_to_lock);
  if (!shared.owns_lock()) return false;
  pollfd entry{log_fd, POLLOUT, 0};
  if (poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) return false;
  // Room for a short line now: one write, which takes it whole.
  return WriteOnce(text.data(), text.size()) == static_cast<ssize_t>(text.size());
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
    LogText(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  LogText(big);
}

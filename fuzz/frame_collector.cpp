#include "frame_collector.h"

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/inbound_queue.h"
#include "host_seam.h"
#include "log_collector.h"

namespace fuzz {

namespace {

// No frame of the host announces this length; it marks the end of what RemainingFrames wants.
constexpr uint32_t kMark = 0xFFFFFFFFu;
constexpr int kStdoutPipeSize = 1 << 20;
constexpr int kMarkTimeoutMs = 60000;
constexpr int kFrameTimeoutMs = 20000;  // sanitizers on a loaded machine; a pass never waits it

std::mutex mutex;
std::condition_variable arrived;
std::string pending;             // bytes of a frame not yet complete
std::deque<std::string> frames;  // complete bodies, oldest first
size_t marks = 0;                // marks seen and not yet taken
int read_fd = -1;                // the pipe's read end
bool by_thread = true;           // drained by Collect, else read by the waiting caller

// Splits what has come into frames and marks (mutex held).
void Split(const char* bytes, size_t size) {
  pending.append(bytes, size);
  for (;;) {
    if (pending.size() < 4) break;
    uint32_t length;
    memcpy(&length, pending.data(), 4);
    if (length == kMark) {
      pending.erase(0, 4);
      ++marks;
      continue;
    }
    if (pending.size() < 4 + static_cast<size_t>(length)) break;
    frames.push_back(pending.substr(4, length));
    pending.erase(0, 4 + static_cast<size_t>(length));
  }
}

// Collector thread: splits the bytes into frames as they come.
void Collect(int fd) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;  // the process is ending
    std::lock_guard<std::mutex> lock(mutex);
    Split(chunk, static_cast<size_t>(n));
    arrived.notify_all();
  }
}

// Waits until `ready` holds, up to `timeout_ms`: on the collector's notices, or reading the pipe
// here when no thread drains it. False on timeout.
template <typename Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, int timeout_ms, Ready ready) {
  if (by_thread) return arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char chunk[65536];
  while (!ready()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{read_fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    ssize_t n = read(read_fd, chunk, sizeof chunk);
    if (n > 0) Split(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void StartFrameCollector(StdoutReader reader) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2 failed");
  fcntl(ends[1], F_SETPIPE_SZ, kStdoutPipeSize);
  if (dup2(ends[1], STDOUT_FILENO) < 0) Fail("dup2 onto stdout failed");
  close(ends[1]);
  read_fd = ends[0];  // lives as long as the process, like stdout
  by_thread = reader == StdoutReader::kThread;
  if (by_thread) {
    std::thread(Collect, read_fd).detach();
  } else {
    fcntl(read_fd, F_SETFL, O_NONBLOCK);
  }
}

std::optional<std::string> NextFrame(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!WaitFor(lock, timeout_ms, [] { return !frames.empty(); })) return std::nullopt;
  std::string body = std::move(frames.front());
  frames.pop_front();
  return body;
}

std::string Frame(const char* what) {
  DrainLog();  // keeps the host's stderr from filling while it works on what is awaited
  std::optional<std::string> frame = NextFrame(kFrameTimeoutMs);
  if (!frame) Fail("no frame within %d ms waiting for %s", kFrameTimeoutMs, what);
  return *frame;
}

void Barrier() {
  static const std::string kVersionReply =
      R"({"call":"getVersion","response":{"build":0,"major":10,"minor":0,"patch":2,)"
      R"("platform":"macos","version":"10.0.2.0"}})";
  QueueMessage(Inbound(nlohmann::json{{"call", "getVersion"}}));
  std::string frame = Frame("the barrier's reply");
  if (frame != kVersionReply) Fail("unexpected frame before the barrier: %s", frame.c_str());
}

std::vector<std::string> RemainingFrames() {
  uint32_t mark = kMark;
  if (write(STDOUT_FILENO, &mark, sizeof mark) != sizeof mark) Fail("cannot write the mark");
  std::unique_lock<std::mutex> lock(mutex);
  if (!WaitFor(lock, kMarkTimeoutMs, [] { return marks > 0; })) {
    Fail("stdout mark not seen within %d ms", kMarkTimeoutMs);
  }
  --marks;
  std::vector<std::string> rest(std::make_move_iterator(frames.begin()),
                                std::make_move_iterator(frames.end()));
  frames.clear();
  return rest;
}

}  // namespace fuzz

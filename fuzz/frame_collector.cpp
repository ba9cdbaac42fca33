#include "frame_collector.h"

#include <fcntl.h>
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

// Collector thread: splits the bytes into frames as they come.
void Collect(int fd) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;  // the process is ending
    std::lock_guard<std::mutex> lock(mutex);
    pending.append(chunk, static_cast<size_t>(n));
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
    arrived.notify_all();
  }
}

}  // namespace

void StartFrameCollector() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2 failed");
  fcntl(ends[1], F_SETPIPE_SZ, kStdoutPipeSize);
  if (dup2(ends[1], STDOUT_FILENO) < 0) Fail("dup2 onto stdout failed");
  close(ends[1]);
  std::thread(Collect, ends[0]).detach();  // lives as long as the process, like stdout
}

std::optional<std::string> NextFrame(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [] { return !frames.empty(); })) {
    return std::nullopt;
  }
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
  if (!arrived.wait_for(lock, std::chrono::milliseconds(kMarkTimeoutMs),
                        [] { return marks > 0; })) {
    Fail("stdout mark not seen within %d ms", kMarkTimeoutMs);
  }
  --marks;
  std::vector<std::string> rest(std::make_move_iterator(frames.begin()),
                                std::make_move_iterator(frames.end()));
  frames.clear();
  return rest;
}

}  // namespace fuzz

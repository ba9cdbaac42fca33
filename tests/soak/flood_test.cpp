// A flood of input reports while the worker is slow: the test stops reading the host's stdout,
// so the worker blocks writing a reply, and 100 reports arrive meanwhile. The HID layer keeps
// the newest 32 and posts the semaphore for all 100; once the worker runs again it says that 68
// were dropped, forwards exactly those 32, in order, and its cycles consume every post, no more
// and no fewer.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "soak_test.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFlood = 100;
constexpr size_t kQueueCap = 32;
const std::string kDroppedAny = "Dropped ";
const std::string kQueued = "Pushed JSON notify message";
const std::string kDropped =
    "Dropped " + std::to_string(kFlood - kQueueCap) + " input reports: queue full";

// Polls `done` until it holds or the time runs out: these states have no event to wait on.
template <typename Condition>
bool WaitFor(Condition done, int timeout_ms = kTimeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The host's wake-up semaphore, to read its count. It has no name while the host runs, so the
// host's own mapping of it is mapped here too (root may open another process's mapped files).
sem_t* OpenSemaphoreOf(StreamedHost& host) {
  std::string mapping;
  if (!WaitFor([&] { return !(mapping = SemaphoreMapping(host)).empty(); })) return SEM_FAILED;
  int fd = open(mapping.c_str(), O_RDWR);
  if (fd < 0) return SEM_FAILED;
  void* shared = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return shared == MAP_FAILED ? SEM_FAILED : static_cast<sem_t*>(shared);
}

// The stdout pipe is full and neither it nor the worker's cycles move for a while: the worker
// is stuck writing a reply (a thread merely descheduled for 300 ms on a loaded machine would
// look the same, which is why the flood below checks that no cycle ran).
bool WorkerBlockedOnStdout(StreamedHost& host) {
  const int capacity = fcntl(host.stdout_fd, F_GETPIPE_SZ);
  // Within a page of full: the kernel may not fill the last page before a writer waits.
  if (UnreadStdoutBytes(host) < capacity - 4096) return false;
  const int unread = UnreadStdoutBytes(host);
  const size_t cycles = CountOf(host, kCycle);
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (UnreadStdoutBytes(host) != unread || CountOf(host, kCycle) != cycles) return false;
  }
  return true;
}

int Count(sem_t* semaphore) {
  int value = -1;
  sem_getvalue(semaphore, &value);
  return value;
}

using FloodTest = SoakTest;

TEST_F(FloodTest, SlowWorkerKeepsTheNewestThirtyTwoAndThePostsInStep) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to map the host's semaphore";
  StartHost({}, {kDroppedAny, kDropped, kQueued});
  sem_t* semaphore = OpenSemaphoreOf(*host);
  ASSERT_NE(semaphore, SEM_FAILED) << "cannot open the host's semaphore";
  size_t messages = 1;  // the open

  // Replies nobody reads fill the stdout pipe until the worker blocks writing one.
  std::string requests;
  for (int i = 0; i < 2000; ++i) requests += harness::Frame(harness::kGetVersion);
  ASSERT_TRUE(Send(*host, requests));
  messages += 2000;
  ASSERT_TRUE(WaitFor([&] { return WorkerBlockedOnStdout(*host); }))
      << "the worker never blocked on stdout: " << UnreadStdoutBytes(*host) << " of "
      << fcntl(host->stdout_fd, F_GETPIPE_SZ) << " bytes, " << CountOf(*host, kCycle) << " cycles";
  // Every message queued so far has posted (the queue's bound holds the rest back in the pipe);
  // each wait that returned took one post.
  ASSERT_TRUE(WaitFor([&] {
    return Count(semaphore) == static_cast<int>(CountOf(*host, kQueued) - CountOf(*host, kCycle));
  })) << "posts "
      << Count(semaphore) << ", queued " << CountOf(*host, kQueued) << ", cycles "
      << CountOf(*host, kCycle);
  const size_t cycles = CountOf(*host, kCycle);
  const int before = Count(semaphore);

  std::vector<uint8_t> report(64, 0x3C);
  for (size_t i = 0; i < kFlood; ++i) {
    report[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(sim::server_send_input(bus->server, data_path, report));
  }
  // Every report posts, also those whose arrival dropped the oldest.
  ASSERT_TRUE(WaitFor([&] { return Count(semaphore) == before + static_cast<int>(kFlood); }))
      << "posts " << Count(semaphore) << ", expected " << before + static_cast<int>(kFlood);
  EXPECT_EQ(CountOf(*host, kCycle), cycles) << "the worker ran during the flood";

  // Reading again: the 2000 replies, and the reports kFlood - 32 .. kFlood - 1 in order.
  std::vector<int> forwarded;
  size_t replies = 0;
  while (replies < 2000 || forwarded.size() < kQueueCap) {
    std::optional<std::string> frame = NextFrame(*host, kTimeoutMs);
    ASSERT_TRUE(frame) << replies << " replies, " << forwarded.size() << " reports\n"
                       << StderrTail(*host);
    if (*frame == harness::kVersionReply) {
      ++replies;
      continue;
    }
    nlohmann::json value = nlohmann::json::parse(*frame);
    ASSERT_EQ(value["call"], "receive") << *frame;
    forwarded.push_back(value["response"][0].get<int>());
  }
  for (size_t k = 0; k < kQueueCap; ++k) {
    EXPECT_EQ(forwarded[k], static_cast<int>(kFlood - kQueueCap + k)) << k;
  }
  // In step: one cycle per post, and none left over.
  EXPECT_TRUE(WaitFor([&] { return CountOf(*host, kCycle) == messages + kFlood; }))
      << CountOf(*host, kCycle) << " cycles for " << messages + kFlood << " posts";
  EXPECT_EQ(Count(semaphore), 0);
  EXPECT_TRUE(NextFrame(*host, 100) == std::nullopt) << "a report too many";
  munmap(semaphore, sizeof(sem_t));
  FinishHost();
  EXPECT_EQ(CountOf(*host, kForwarded), kQueueCap);
  // The loss is said once, as reading resumed, with its count.
  EXPECT_EQ(CountOf(*host, kDroppedAny), 1u);
  EXPECT_EQ(CountOf(*host, kDropped), 1u);
}

}  // namespace
}  // namespace soak

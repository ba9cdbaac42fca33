// The inbound queue through the built host: a page that sends faster than the host answers is
// held back by the pipe once the queue is full (by count or by bytes), nothing it sent is lost,
// and after the page's own EXIT the host reads its input to the end without queueing any more.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host_test.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// A getVersion padded with a member the worker ignores, to `size` bytes of body.
std::string PaddedGetVersion(size_t size) {
  const std::string head = R"({"call":"getVersion","pad":")";
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// Polls `done` until it holds or the generous bound runs out: a full pipe has no event.
template <typename Condition>
bool WaitFor(Condition done) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Bytes written into the host's stdin pipe that it has not read.
int Unread(int fd) {
  int pending = -1;
  ioctl(fd, FIONREAD, &pending);
  return pending;
}

struct Flood {
  const char* name;
  size_t body_size;  // 0: a plain getVersion
  size_t count;      // sent after the replies that block the worker
  bool by_count;     // the count fills the queue, not the bytes
};

// The reader's line when it waits: "Inbound queue full (N messages, B bytes): ...".
bool FullLine(const std::string& log, size_t* messages, size_t* bytes) {
  std::vector<std::string> lines = LinesStartingWith(log, "Inbound queue full (");
  if (lines.empty()) return false;
  return sscanf(lines[0].c_str(), "Inbound queue full (%zu messages, %zu bytes)", messages,
                bytes) == 2;
}

void PrintTo(const Flood& c, std::ostream* os) {
  *os << c.name;
}

class QueueBound : public HostTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(QueueBound, HoldsTheReaderBackAndLosesNothing) {
  const Flood& flood = GetParam();
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // A browser that stops reading: the worker blocks on a reply once stdout is full, and the
  // queue fills behind it.
  SetCollecting(host->out, false);
  constexpr size_t kBlocking = 1000;  // more replies than the stdout pipe holds
  std::string bytes;
  for (size_t i = 0; i < kBlocking; ++i) bytes += Frame(kGetVersion);
  const std::string body = flood.body_size > 0 ? PaddedGetVersion(flood.body_size) : kGetVersion;
  for (size_t i = 0; i < flood.count; ++i) bytes += Frame(body);
  std::atomic<bool> all_written{false};
  std::thread page([&] {
    WriteBytes(*host, bytes);
    all_written = true;
  });

  ASSERT_TRUE(WaitForStderr(*host, "Inbound queue full ("));
  size_t messages = 0, queued_bytes = 0;
  EXPECT_TRUE(FullLine(Stderr(*host), &messages, &queued_bytes));
  if (flood.by_count) {
    EXPECT_EQ(messages, 1024u);
  } else {
    EXPECT_LT(messages, 1024u);
    EXPECT_LE(queued_bytes, 256u * 1024);
    EXPECT_GT(queued_bytes + flood.body_size, 256u * 1024);
  }
  // The reader waits: what the page still writes stays in the pipe until it is full.
  const int capacity = fcntl(host->stdin_fd, F_GETPIPE_SZ);
  EXPECT_TRUE(WaitFor([&] { return Unread(host->stdin_fd) >= capacity - 4096; }))
      << Unread(host->stdin_fd) << " of " << capacity << " bytes unread";
  EXPECT_FALSE(all_written.load()) << "the host took the whole flood";

  SetCollecting(host->out, true);
  size_t replies = 0;
  for (; replies < kBlocking + flood.count; ++replies) {
    std::optional<std::string> frame = ReadFrame(*host);
    if (!frame || *frame != kVersionReply) break;
  }
  EXPECT_EQ(replies, kBlocking + flood.count) << "replies lost or wrong";
  page.join();
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(Count(Stderr(*host), "Pushed message!\n"), kBlocking + flood.count);
}

INSTANTIATE_TEST_SUITE_P(Bounds, QueueBound,
                         ::testing::Values(Flood{"ByCount", 0, 6000, true},
                                           Flood{"ByBytes", 16000, 60, false}),
                         [](const ::testing::TestParamInfo<Flood>& info) {
                           return std::string(info.param.name);
                         });

using AfterExit = HostTest;

TEST_F(AfterExit, InputIsReadToItsEndAndNothingMoreIsQueued) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // Far more than the queue's byte bound: a host that queued them would wait for ever for a
  // worker that has ended.
  constexpr size_t kLater = 300;
  std::string bytes = Frame(R"({"call":"EXIT"})");
  for (size_t i = 0; i < kLater; ++i) bytes += Frame(PaddedGetVersion(16000));
  ASSERT_TRUE(WriteBytes(*host, bytes));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
  const std::string log = Stderr(*host);
  EXPECT_EQ(Count(log, "Message after EXIT: not queued\n"), kLater);
  EXPECT_EQ(Count(log, "Pushed message!\n"), 1u);
  EXPECT_EQ(Count(log, "Inbound queue full"), 0u);
  EXPECT_NE(log.find("Done waiting for thread.\n"), std::string::npos);
}

}  // namespace
}  // namespace harness

// A reader that stops taking output reports: the write is given up after the layer's bound
// (HID_WRITE_TIMEOUT_MS), answered "Unable to write" with the reason in the log, the reader is let
// go, and the host keeps answering and ends promptly at the end of its input.
#include <mutex>

#include "fault_test.h"
#include "hid.h"

namespace harness {
namespace {

using HeldWrite = FaultTest;

constexpr int kBrowserPatienceMs = 2000;

TEST_F(HeldWrite, FailsAfterTheBoundAndTheHostStaysResponsive) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  const std::string path = DataPath(kAugusta);
  std::mutex mutex;
  size_t held = 0;
  sim::server_on_event(bus->server, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.rfind("write-held ", 0) == 0) ++held;
  });
  sim::server_hold_writes(bus->server, path, true);

  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1,2,3]})"));
  EXPECT_EQ(ReadFrame(*host, HID_WRITE_TIMEOUT_MS + kTimeoutMs),
            WriteReply("error", "Unable to write"));
  EXPECT_TRUE(WaitForStderr(*host,
                            "Unable to write()\nError: kIOReturnTimeout: the reader did not take "
                            "the report within 5 s\nClosing...\n"));
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs)) << "reader still held";
  ExpectAnswering(*host);
  sim::server_on_event(bus->server, nullptr);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(held, 1u) << "the report was sent again";
  }
  EXPECT_TRUE(sim::server_written(bus->server, path).empty());

  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*host, name);
}

// The input ends while the write is held: the host ends within the bound and a little more, not
// when the reader lets go.
TEST_F(HeldWrite, EndOfInputDuringTheWait) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  sim::server_hold_writes(bus->server, DataPath(kAugusta), true);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1]})"));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, HID_WRITE_TIMEOUT_MS + kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running after the bound";
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*host, name);
}

}  // namespace
}  // namespace harness

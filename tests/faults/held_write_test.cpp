// A reader that stops taking output reports: the write is given up after the layer's bound (here a
// short one, given through ORBELIN_HID_WRITE_TIMEOUT_MS), answered "Unable to write" with the
// reason in the log, the reader is let go, and the host keeps answering. At the end of its input
// the host gives up a held write at once, whatever the bound, and ends within the browser's
// patience.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "fault_test.h"
#include "hid.h"

namespace harness {
namespace {

using HeldWrite = FaultTest;

constexpr int kBrowserPatienceMs = 2000;
constexpr int kShortBoundMs = 300;

HostOptions WithWriteBound(int milliseconds) {
  HostOptions options;
  options.env["ORBELIN_HID_WRITE_TIMEOUT_MS"] = std::to_string(milliseconds);
  return options;
}

TEST_F(HeldWrite, FailsAfterTheBoundAndTheHostStaysResponsive) {
  std::string name;
  auto host = StartWithReader(&name, WithWriteBound(kShortBoundMs));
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
  EXPECT_EQ(ReadFrame(*host, kShortBoundMs + kTimeoutMs), WriteReply("error", "Unable to write"));
  EXPECT_TRUE(WaitForStderr(*host,
                            "Unable to write()\nError: kIOReturnTimeout: the reader did not take "
                            "the report within 300 ms\nClosing...\n"));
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

// The input ends while a write is held, with the default bound: the host gives the write up and
// ends before the browser would kill it, not when the bound has passed.
TEST_F(HeldWrite, EndOfInputDuringTheWaitEndsTheHostWithinTheBrowsersPatience) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  const std::string path = DataPath(kAugusta);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  sim::server_on_event(bus->server, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.rfind("write-held ", 0) == 0) held = true;
    changed.notify_all();
  });
  sim::server_hold_writes(bus->server, path, true);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1]})"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return held; }))
        << "the write never reached the reader";
  }
  sim::server_on_event(bus->server, nullptr);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after its input ended, a write held\n" << Stderr(*host);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_NE(Stderr(*host).find("Error: kIOReturnAborted: the write was given up: the process is "
                               "ending\nClosing...\n"),
            std::string::npos)
      << Stderr(*host);
  ExpectNothingLeft(*host, name);
}

}  // namespace
}  // namespace harness

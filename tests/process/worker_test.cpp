// The worker's cycles as its stderr shows them: slot 0 for a message, slot 1 for the reader.
#include "host_test.h"

namespace harness {
namespace {

using WorkerTest = HostTest;

TEST_F(WorkerTest, MessageWhileAReaderIsOpenPollsItOnce) {
  PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_EQ(ReadFrame(*host), kVersionReply);
  // The cycle that opened the reader already polled once, so the poll belonging to this message is
  // the second.
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", 2));
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  EXPECT_EQ(RestOfCycle(lines, OutputLine(kVersionReply)), kIdlePoll);
}

// Slot 0 runs before slot 1, so a reader opened by the message is already there when the same
// cycle comes to poll.
TEST_F(WorkerTest, OpenInSlotZeroMakesTheSameCyclePoll) {
  PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  EXPECT_EQ(RestOfCycle(lines, OutputLine(OpenedReply(kAugusta))), kIdlePoll);
}

TEST_F(WorkerTest, FailedWriteEndsItsCycleAfterSlotZero) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  sim::server_fail_writes(bus->server, path, true);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1,2,3]})"));
  std::string failed = WriteReply("error", "Unable to write");
  ASSERT_EQ(ReadFrame(*host), failed);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_EQ(ReadFrame(*host), kVersionReply);
  CloseStdin(*host);
  // The checks below are for lines that must be absent, which means something only once the host
  // has ended and can log no more.
  ASSERT_TRUE(WaitExit(*host));
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  // The failed write closes the reader in slot 0, so nothing is left to poll in this cycle, nor in
  // the one for getVersion after it.
  EXPECT_EQ(RestOfCycle(lines, OutputLine(failed)), std::vector<std::string>{});
  EXPECT_EQ(RestOfCycle(lines, OutputLine(kVersionReply)), std::vector<std::string>{});
}

// The removal wakes the worker by itself: with no message sent, a cycle polls, finds the reader
// gone and closes it; nothing is sent to the page.
TEST_F(WorkerTest, UnplugWhileOpenWakesACycleThatClosesTheReader) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  sim::server_unplug(bus->server, path);
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned -1\n")) << Stderr(*host);
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  // Guards the iterator arithmetic below, which would step before the beginning of a shorter log.
  ASSERT_GE(lines.size(), 7u);
  std::vector<std::string> cycle(lines.end() - 7, lines.end());
  // Only the prefix is compared, since the errno text after it isn't fixed.
  EXPECT_EQ(cycle[0].rfind("Finished waiting 0! errno=", 0), 0u) << cycle[0];
  EXPECT_EQ(std::vector<std::string>(cycle.begin() + 1, cycle.end()),
            (std::vector<std::string>{
                "Finished waiting!", "Finished waiting!", "Wait -- USB Event!", "USB Event res=-1!",
                "hid_read: Unable to read(), closing...", "hid_read: returned -1"}));
  // Both frames go out in one piece with the write first. If the write were answered, its reply
  // would be the first frame read, so getting the version reply there proves it wasn't.
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"write","data":[1]})") + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);  // the write got nothing
  EXPECT_TRUE(WaitForStderr(*host, "write() called on null handle\n"));
  EXPECT_TRUE(NoFrameWithin(*host, 100));
}

TEST_F(WorkerTest, ExitEndsTheThreadWithoutPolling) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  // The getVersion behind EXIT is the probe: a worker that went on would answer it, and the check
  // for unread stdout would find the frame.
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"EXIT"})") + Frame(kGetVersion)));
  ASSERT_TRUE(WaitForStderr(*host, "EXIT Called\n"));
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs)) << "reader kept open";
  // EXIT ends the worker's thread, while the main thread goes on reading until its input closes,
  // so the test closes it before waiting for the exit code.
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  // The reader was open when EXIT arrived, so a poll in slot 1 would have left lines here.
  EXPECT_EQ(RestOfCycle(lines, "EXIT Called"), std::vector<std::string>{});
}

}  // namespace
}  // namespace harness

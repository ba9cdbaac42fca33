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
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", 2));
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  EXPECT_EQ(RestOfCycle(lines, OutputLine(kVersionReply)), kIdlePoll);
}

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
  ASSERT_TRUE(WaitExit(*host));
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  EXPECT_EQ(RestOfCycle(lines, OutputLine(failed)), std::vector<std::string>{});
  EXPECT_EQ(RestOfCycle(lines, OutputLine(kVersionReply)), std::vector<std::string>{});
}

TEST_F(WorkerTest, UnplugWhileOpenIsNoticedAtTheNextCycle) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  sim::server_unplug(bus->server, path);
  // Removal posts nothing: each message's cycle polls, until one finds the reader gone.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    ASSERT_EQ(ReadFrame(*host), kVersionReply);
    if (WaitForStderr(*host, "hid_read: Unable to read(), closing...\n", 1, 10)) break;
  }
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: Unable to read(), closing...\n"));
  EXPECT_TRUE(WaitForStderr(*host, "USB Event res=-1!\n"));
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
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"EXIT"})") + Frame(kGetVersion)));
  ASSERT_TRUE(WaitForStderr(*host, "EXIT Called\n"));
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs)) << "reader kept open";
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  EXPECT_EQ(RestOfCycle(lines, "EXIT Called"), std::vector<std::string>{});
}

}  // namespace
}  // namespace harness

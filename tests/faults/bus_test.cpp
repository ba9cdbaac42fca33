// The device side failing as a whole: the bus going away under an open reader, and a second
// host wanting the reader that the first one holds for exclusive use.
#include "fault_test.h"

namespace harness {
namespace {

using BusFaultTest = FaultTest;

TEST_F(BusFaultTest, BusGoingAwayWithAReaderOpen) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  {
    ReportPump pump(bus->server, DataPath(kAugusta), 500);
    ASSERT_TRUE(ReadJson(*host));  // reports are flowing
    pump.Stop();                   // the server object goes with the bus: nothing may call it after
    sim::server_stop(bus->server);
    bus->server = nullptr;
  }
  ASSERT_TRUE(NudgeUntilReaderClosed(*host)) << "the lost bus was never noticed";
  // Without a bus: no device, nothing to open, and the host still answers.
  ASSERT_TRUE(WriteJson(*host, {{"call", "getDevices"}}));
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  bool listed = false;
  for (;;) {
    std::optional<nlohmann::json> frame = ReadJson(*host);
    ASSERT_TRUE(frame) << Stderr(*host);
    std::string call = frame->value("call", "");
    if (call == "getDevices") {
      EXPECT_TRUE((*frame)["response"].is_null()) << frame->dump();
      listed = true;
    } else if (call == "open") {
      EXPECT_EQ(frame->dump(), kOpenFailedReply);
      break;
    }
  }
  EXPECT_TRUE(listed);
  ExpectAnswering(*host);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*host, name);
}

TEST_F(BusFaultTest, TwoHostsWantingTheSameReader) {
  std::string first_name;
  auto first = StartWithReader(&first_name);
  ASSERT_NE(first, nullptr);
  auto second = Start();
  ASSERT_NE(second, nullptr);
  std::string second_name = SemaphoreName(*second);

  // Held for exclusive use: the second host cannot open it, and says so without harm.
  ASSERT_TRUE(WriteFrame(*second, kOpenRequest));
  EXPECT_EQ(ReadFrame(*second), kOpenFailedReply);
  EXPECT_TRUE(WaitForStderr(*second, "  hid_open_path failed for " + DataPath(kAugusta) + "\n"));
  ExpectAnswering(*second);
  ASSERT_TRUE(sim::server_send_input(bus->server, DataPath(kAugusta), {7, 7, 7}));
  std::optional<nlohmann::json> report = ReadJson(*first);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->dump(), R"({"call":"receive","response":[7,7,7]})");
  EXPECT_TRUE(NoFrameWithin(*second, 200)) << "the second host got the first one's report";

  // Once the first host has gone, the second one gets the reader.
  CloseStdin(*first);
  std::optional<int> status = WaitExit(*first);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_FALSE(SemaphoreExists(first_name));
  ASSERT_TRUE(sim::server_wait_open(bus->server, DataPath(kAugusta), false, kTimeoutMs));
  OpenReader(*second, kAugusta);
  ASSERT_TRUE(sim::server_send_input(bus->server, DataPath(kAugusta), {8}));
  report = ReadJson(*second);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->dump(), R"({"call":"receive","response":[8]})");
  CloseStdin(*second);
  status = WaitExit(*second);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*second, second_name);
}

}  // namespace
}  // namespace harness

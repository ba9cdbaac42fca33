// The reader unplugged at the worst moments: while writes are on their way, in a burst of input
// reports, and right after the open, before the worker's first read. The host must notice,
// close the reader, keep answering, open it again once it is back, and end cleanly.
#include <chrono>
#include <thread>

#include "fault_test.h"

namespace harness {
namespace {

const std::string kWrite = R"({"call":"write","data":[1,2,3]})";

class UnplugTest : public FaultTest {
 protected:
  // Plugs the reader back and opens it again: the host has let go of the old handle.
  void ReplugAndOpen(Host& host) {
    PlugReader(*bus, kAugusta);
    ASSERT_TRUE(OpenOnceSeen(host)) << Stderr(host);
    ASSERT_TRUE(sim::server_wait_open(bus->server, DataPath(kAugusta), true, kTimeoutMs));
    ExpectAnswering(host);
  }

  // getDevices until the host lists the reader's data collection.
  bool WaitUntilListed(Host& host) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!WriteJson(host, {{"call", "getDevices"}})) return false;
      std::optional<nlohmann::json> reply = ReadJson(host);
      if (!reply) return false;
      const nlohmann::json& list = (*reply)["response"];
      if (list.is_array() && list.size() == 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no event says it has arrived
    }
    return false;
  }

  // Unplugs the reader while the worker sleeps: only the removal can wake it, and it must then
  // close the reader by itself.
  void UnplugIdle(Host& host) {
    ExpectAnswering(host);
    sim::server_unplug(bus->server, DataPath(kAugusta));
    sim::server_unplug(bus->server, KeyboardPath(kAugusta));
    ASSERT_TRUE(WaitForStderr(host, kReaderClosed)) << "the removal never woke the worker";
  }

  // Ends the host by closing its input: status 0, nothing left behind.
  void EndCleanly(Host& host, const std::string& semaphore_name) {
    CloseStdin(host);
    std::optional<int> status = WaitExit(host);
    ASSERT_TRUE(status);
    EXPECT_EQ(ExitCode(*status), 0);
    ExpectNothingLeft(host, semaphore_name);
  }

  // The numbers of the reports forwarded until now. Call it once the reader is closed, so no
  // report can follow.
  std::vector<long> ForwardedReports(Host& host) {
    std::vector<long> numbers;
    for (const nlohmann::json& frame : FramesBeforeDeviceList(host)) {
      if (frame.value("call", "") == "receive") numbers.push_back(ReportNumber(frame));
    }
    return numbers;
  }
};

// An idle reader unplugged: nothing but the removal wakes the worker, which must close the
// reader then, so that the page's next "open" walks the catalogue afresh instead of answering
// from the vanished handle.
TEST_F(UnplugTest, IdleReaderPluggedBackOpensAfreshAndItsReportsArrive) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  ASSERT_NO_FATAL_FAILURE(UnplugIdle(*host));
  PlugReader(*bus, kAugusta);
  ASSERT_TRUE(OpenOnceSeen(*host)) << Stderr(*host);
  EXPECT_TRUE(WaitForStderr(*host, "opened Augusta (0x0acd:0x3820)\n", 2)) << "no fresh open";
  ASSERT_TRUE(sim::server_wait_open(bus->server, DataPath(kAugusta), true, kTimeoutMs));
  for (uint8_t tag : {0x51, 0x52}) {
    ASSERT_TRUE(
        sim::server_send_input(bus->server, DataPath(kAugusta), std::vector<uint8_t>(64, tag)));
    std::optional<nlohmann::json> frame = ReadJson(*host);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["call"], "receive");
    EXPECT_EQ((*frame)["response"], nlohmann::json(std::vector<uint8_t>(64, tag)));
  }
  EndCleanly(*host, name);
}

TEST_F(UnplugTest, IdleReaderThatStaysAwayIsNotAnsweredAsOpen) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  ASSERT_NO_FATAL_FAILURE(UnplugIdle(*host));
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
  EXPECT_TRUE(WaitForStderr(*host, "unable to open Augusta (0x0acd:0x3820)\n"));
  EndCleanly(*host, name);
}

TEST_F(UnplugTest, DuringAStreamOfWrites) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  std::string writes;
  for (int i = 0; i < 300; ++i) writes += Frame(kWrite);
  ASSERT_TRUE(WriteBytes(*host, writes));
  ASSERT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
  sim::server_unplug(bus->server, DataPath(kAugusta));
  sim::server_unplug(bus->server, KeyboardPath(kAugusta));
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));

  // Sent, then at most one refusal (the write that met the unplug), then silence: the reader is
  // closed and later writes find none.
  size_t sent = 1, refused = 0;
  for (;;) {
    std::optional<std::string> frame = ReadFrame(*host);
    ASSERT_TRUE(frame) << Stderr(*host);
    if (*frame == kVersionReply) break;
    if (*frame == WriteReply("success", "Sent")) {
      EXPECT_EQ(refused, 0u) << "a write succeeded after a refusal";
      ++sent;
    } else {
      EXPECT_EQ(*frame, WriteReply("error", "Unable to write"));
      ++refused;
    }
  }
  EXPECT_LE(refused, 1u);
  EXPECT_LT(sent, 300u) << "the unplug came too late to meet a write";
  // Each report the reader took was answered "Sent", the one that met the unplug included when
  // the reader had taken it: a page that retries a refused write would send it twice.
  EXPECT_EQ(sim::server_written(bus->server, DataPath(kAugusta)).size(), sent)
      << "a write the reader took was answered as failed, or one it did not take as sent";
  EXPECT_TRUE(WaitForStderr(*host, "write() called on null handle\n"));
  ReplugAndOpen(*host);
  EndCleanly(*host, name);
}

TEST_F(UnplugTest, DuringABurstOfReports) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  std::vector<long> numbers;
  {
    ReportPump pump(bus->server, DataPath(kAugusta), 2000);
    std::optional<nlohmann::json> first = ReadJson(*host);
    ASSERT_TRUE(first);
    numbers.push_back(ReportNumber(*first));
    sim::server_unplug(bus->server, DataPath(kAugusta));
    sim::server_unplug(bus->server, KeyboardPath(kAugusta));
  }
  ASSERT_TRUE(NudgeUntilReaderClosed(*host)) << "the unplug was never noticed";
  std::vector<long> rest = ForwardedReports(*host);
  numbers.insert(numbers.end(), rest.begin(), rest.end());
  // What arrived came in order, each report once; nothing else was sent.
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_LT(numbers[i - 1], numbers[i]) << i;
  EXPECT_GE(numbers.front(), 0);
  ReplugAndOpen(*host);
  EndCleanly(*host, name);
}

// The bus unplugs the reader as soon as the server has granted the host's open of it, so the
// removal meets the handle while the open is still under way or before the worker's first read.
// Depending on where it lands, the open fails or the open succeeds and the next poll fails;
// either way the host must end up with no reader, still answering. Repeated, to land at
// different points.
TEST_F(UnplugTest, BetweenOpenAndTheFirstRead) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  sim::BusServer* server = bus->server;
  std::atomic<int> unplugs{0};
  sim::server_on_event(server, [server, &unplugs](const std::string& line) {
    if (line.rfind("open ", 0) != 0) return;
    sim::server_unplug(server, DataPath(kAugusta));
    sim::server_unplug(server, KeyboardPath(kAugusta));
    ++unplugs;
  });
  int opened = 0;
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PlugReader(*bus, kAugusta);
    ASSERT_TRUE(WaitUntilListed(*host)) << "the host never saw the reader plugged";
    ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
    std::optional<std::string> reply = ReadFrame(*host);
    ASSERT_TRUE(reply);
    if (*reply == OpenedReply(kAugusta)) {
      ++opened;
      ASSERT_TRUE(NudgeUntilReaderClosed(*host, static_cast<size_t>(opened)))
          << "the unplug was never noticed\n"
          << Stderr(*host);
    } else {
      ASSERT_EQ(*reply, kOpenFailedReply);
    }
    ASSERT_TRUE(WaitForStderr(*host, "open() called\n", static_cast<size_t>(round)));
    // The server's event for the open may still be on its way to the handler that unplugs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (unplugs.load() < round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(unplugs.load(), round);
    // No reader: a write gets no reply.
    ASSERT_TRUE(WriteFrame(*host, kWrite));
    for (const nlohmann::json& frame : FramesBeforeDeviceList(*host)) {
      EXPECT_EQ(frame.dump(), kVersionReply) << "only the nudges' replies may come";
    }
  }
  sim::server_on_event(server, nullptr);
  RecordProperty("opens_that_succeeded", opened);
  EXPECT_EQ(ReaderCloses(*host), static_cast<size_t>(opened));
  EndCleanly(*host, name);
}

}  // namespace
}  // namespace harness

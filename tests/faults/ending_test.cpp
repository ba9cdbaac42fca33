// The browser's side ending the host while a reader is open and its reports flow: stdout closed,
// a termination signal, the input stopping inside a frame, or simply ending. Browsers kill a
// host that is still there 2 seconds after they closed its input, so an orderly end must come
// well within that; every end removes the semaphore's name and lets go of the reader.
#include <signal.h>

#include <chrono>

#include "fault_test.h"

namespace harness {
namespace {

using EndingTest = FaultTest;
using Clock = std::chrono::steady_clock;

constexpr int kBrowserPatienceMs = 2000;

TEST_F(EndingTest, StdoutClosedWhileReportsFlow) {
  PlugReader(*bus, kAugusta);
  HostOptions options;
  options.stdout_closed = true;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  ASSERT_TRUE(WaitForStderr(*host, "Outputting JSON " + OpenedReply(kAugusta)));
  {
    ReportPump pump(bus->server, DataPath(kAugusta), 300);
    ASSERT_TRUE(WaitForStderr(*host, "Sending read receive ", 50));
    ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1]})"));
    ASSERT_TRUE(WaitForStderr(*host, "Outputting JSON {\"call\":\"write\""));
  }
  EXPECT_EQ(Count(Stderr(*host), "Orbelin plugin "), 1u) << "restarted?";
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(TermSignal(*status), 0) << "ended by a signal";
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*host, name);
}

class SignalWhileReportsFlow : public FaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalWhileReportsFlow, EndsTheHostAndLeavesNothing) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  ReportPump pump(bus->server, DataPath(kAugusta));
  ASSERT_TRUE(WaitForStderr(*host, "Sending read receive ", 20));
  ASSERT_TRUE(SendSignal(*host, GetParam()));
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after the signal";
  EXPECT_EQ(TermSignal(*status), GetParam());
  pump.Stop();
  ExpectNothingLeft(*host, name);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileReportsFlow,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// The input ends inside a frame: in its length field, or in its body.
struct Cut {
  const char* name;
  std::string bytes;
};

void PrintTo(const Cut& cut, std::ostream* os) {
  *os << cut.name;
}

class EndInsideAFrame : public FaultTest, public ::testing::WithParamInterface<Cut> {};

TEST_P(EndInsideAFrame, IsAnOrderlyEndWithAReaderOpen) {
  std::string name;
  auto host = StartWithReader(&name);
  ASSERT_NE(host, nullptr);
  ReportPump pump(bus->server, DataPath(kAugusta));
  ASSERT_TRUE(WaitForStderr(*host, "Sending read receive ", 20));
  ASSERT_TRUE(WriteBytes(*host, GetParam().bytes));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(ExitCode(*status), 0);
  pump.Stop();
  ExpectNothingLeft(*host, name);
  EXPECT_NE(Stderr(*host).find("Done waiting for thread.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, EndInsideAFrame,
    ::testing::Values(Cut{"LengthField", LengthField(21).substr(0, 2)},
                      Cut{"Body", LengthField(21) + R"({"call":"getV)"},
                      Cut{"SecondFrame", Frame(kGetVersion) + LengthField(300) + "{"}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// A plain end of input while reports keep coming: gone within the browser's patience, every
// time.
TEST_F(EndingTest, EndOfInputWhileReportsFlowEndsWithinTwoSeconds) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string name;
    auto host = StartWithReader(&name);
    ASSERT_NE(host, nullptr);
    ReportPump pump(bus->server, DataPath(kAugusta));
    ASSERT_TRUE(WaitForStderr(*host, "Sending read receive ", 20));
    auto closed = Clock::now();
    CloseStdin(*host);
    std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
    ASSERT_TRUE(status) << "still running 2 s after its input ended";
    EXPECT_EQ(ExitCode(*status), 0);
    RecordProperty(
        "end_ms_round_" + std::to_string(round),
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()));
    pump.Stop();
    ExpectNothingLeft(*host, name);
    sim::server_unplug(bus->server, DataPath(kAugusta));
    sim::server_unplug(bus->server, KeyboardPath(kAugusta));
  }
}

}  // namespace
}  // namespace harness

// The "open" call: catalogue order, an open reader, and opening again after a failure.
#include "host_test.h"

namespace harness {
namespace {

using OpenTest = HostTest;

// Gathers the open outcomes in log order. The log keeps growing for the life of the host, so lines
// from earlier walks are included and a test can tell a second walk from a reused reader by the
// count.
std::vector<std::string> CatalogueLines(Host& host) {
  std::vector<std::string> lines;
  for (const std::string& line : WorkerLines(Stderr(host))) {
    // rfind with position 0 matches only at the start of a line, so the same words further along a
    // line don't count.
    if (line.rfind("opened ", 0) == 0 || line.rfind("unable to open ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// One row of the table. `attached` is in plug order, which may differ from catalogue order, and
// `lines` is the complete list expected, so a walk that goes on after a success fails the
// comparison.
struct CatalogueCase {
  const char* name;
  std::vector<uint16_t> attached;
  std::string reply;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
  *os << c.name;
}

class CatalogueOrder : public HostTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(CatalogueOrder, OpensTheFirstAttachedModel) {
  for (uint16_t product : GetParam().attached) PlugReader(*bus, product);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), GetParam().reply);
  // The frame and the log travel on separate streams, so having read the reply doesn't mean the
  // log is complete. Waiting for the reply's own log line makes sure the walk's lines are there to
  // compare.
  ASSERT_TRUE(WaitForReplyLogged(*host, GetParam().reply));
  EXPECT_EQ(CatalogueLines(*host), GetParam().lines);
  // Each attached model's keyboard collection must stay closed, the opened model's as well as
  // those passed over.
  for (uint16_t product : GetParam().attached) {
    EXPECT_FALSE(sim::server_is_open(bus->server, KeyboardPath(product)));
  }
}

// The reply carries the product id in decimal: 0x3820 is 14368, 0x4650 is 18000 and 0x4651 is
// 18001. FirstRowWins plugs 0x4651 before 0x3820 and still expects 14368, so catalogue order
// decides and plug order doesn't.
INSTANTIATE_TEST_SUITE_P(
    Models, CatalogueOrder,
    ::testing::Values(CatalogueCase{"OnlyTheThird",
                                    {kNonSredReader},
                                    OpenedReply(18001),
                                    {"unable to open Augusta (0x0acd:0x3820)",
                                     "unable to open VP3350 (SRED) (0x0acd:0x4650)",
                                     "opened VP3350 (Non-SRED) (0x0acd:0x4651)"}},
                      CatalogueCase{"FirstRowWins",
                                    {kNonSredReader, kAugusta},
                                    OpenedReply(14368),
                                    {"opened Augusta (0x0acd:0x3820)"}},
                      CatalogueCase{"SecondRow",
                                    {kNonSredReader, kSredReader},
                                    OpenedReply(18000),
                                    {"unable to open Augusta (0x0acd:0x3820)",
                                     "opened VP3350 (SRED) (0x0acd:0x4650)"}},
                      CatalogueCase{"NoneAttached",
                                    {},
                                    kOpenFailedReply,
                                    {"unable to open Augusta (0x0acd:0x3820)",
                                     "unable to open VP3350 (SRED) (0x0acd:0x4650)",
                                     "unable to open VP3350 (Non-SRED) (0x0acd:0x4651)"}}),
    [](const ::testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

TEST_F(OpenTest, OpensTheDataCollectionAndLogsTheReadersStrings) {
  std::string path = PlugReader(*bus, kNonSredReader);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kNonSredReader);
  EXPECT_TRUE(sim::server_is_open(bus->server, path));
  std::string log = Stderr(*host);
  EXPECT_NE(log.find("Manufacturer String: Orbelin Devices\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Product String: VP3350 (Non-SRED)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Serial Number String: (83) SN0001\n"), std::string::npos) << log;
}

// The empty serial number must cost only a log line. Both lines are searched for as one string, so
// they must also be adjacent and in this order.
TEST_F(OpenTest, ReaderWithoutSerialNumberStillOpens) {
  sim::server_plug(bus->server, sim::make_collection(DataPath(kAugusta), kVendor, kAugusta, 0xFF00,
                                                     0x0001, "Augusta", "Orbelin Devices", ""));
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  std::string log = Stderr(*host);
  EXPECT_NE(log.find("Unable to read serial number string\nSerial Number String: (0) \n"),
            std::string::npos)
      << log;
}

TEST_F(OpenTest, SecondOpenWhileOpenRepliesTheSameAndOpensNothing) {
  PlugReader(*bus, kSredReader);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kSredReader);
  PlugReader(*bus, kAugusta);  // would win a fresh walk
  ASSERT_TRUE(WriteFrame(*host, R"({"arguments":{"mode":"any"},"call":"open"})"));
  EXPECT_EQ(ReadFrame(*host), OpenedReply(kSredReader));
  // The first open logged the same reply text, so only a second occurrence shows that this call
  // has been handled.
  ASSERT_TRUE(WaitForReplyLogged(*host, OpenedReply(kSredReader), 2));
  EXPECT_EQ(Count(Stderr(*host), "open() called\n"), 2u);
  EXPECT_EQ(CatalogueLines(*host).size(), 2u);  // the first walk's two lines only
  EXPECT_FALSE(sim::server_is_open(bus->server, DataPath(kAugusta)));
}

TEST_F(OpenTest, OpenAfterAFailedWriteWalksTheCatalogueAgain) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  sim::server_fail_writes(bus->server, path, true);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1]})"));
  ASSERT_EQ(ReadFrame(*host), WriteReply("error", "Unable to write"));
  // The error reply alone doesn't show that the reader was closed. An open sent while it was still
  // open would get the success reply without a new walk.
  ASSERT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs));
  sim::server_fail_writes(bus->server, path, false);
  OpenReader(*host, kAugusta);
  // Two "opened" lines prove a fresh walk; a reuse of the old handle would leave one.
  EXPECT_EQ(Count(Stderr(*host), "opened Augusta (0x0acd:0x3820)\n"), 2u);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1]})"));
  EXPECT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
}

TEST_F(OpenTest, OpenAfterAFailedReadMayOpenAnotherModel) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  sim::server_unplug(bus->server, path);
  sim::server_unplug(bus->server, KeyboardPath(kAugusta));
  // Each message makes the worker run a cycle, and a cycle polls an open reader, so the loop keeps
  // prompting until the failed read shows up. It waits 10 ms a round, for at most 200 rounds.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    ASSERT_EQ(ReadFrame(*host), kVersionReply);
    if (WaitForStderr(*host, "hid_read: Unable to read(), closing...\n", 1, 10)) break;
  }
  // The loop can also run out without seeing the line, and this turns that case into a failure.
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: Unable to read(), closing...\n"));
  PlugReader(*bus, kNonSredReader);
  OpenReader(*host, kNonSredReader);
  EXPECT_TRUE(sim::server_is_open(bus->server, DataPath(kNonSredReader)));
}

TEST_F(OpenTest, HostEndsWithinTwoSecondsOfItsInputWithAReaderOpen) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // Fetched while the host is still running, so that the check after the exit has a name to look
  // up.
  std::string name = SemaphoreName(*host);
  OpenReader(*host, kAugusta);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, 2000);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_FALSE(SemaphoreExists(name));
  // The host's exit must also release the reader on the server's side, which may be noticed a
  // little later, hence a wait and not a single look.
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs));
}

}  // namespace
}  // namespace harness

// Why an open failed: the page gets "Unable to open device" whatever the cause, and the log says
// which cause it was on a "reason: " line right after each "unable to open" line.
#include "host_test.h"

namespace harness {
namespace {

using OpenReasons = HostTest;

// The lines from the first "unable to open" line of `model` on, as many as `count`.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& first,
                                   size_t count) {
  std::vector<std::string> lines = LinesStartingWith(text, "");
  auto at = std::find(lines.begin(), lines.end(), first);
  if (at == lines.end()) return {};
  return std::vector<std::string>(at, at + std::min<size_t>(count, lines.end() - at));
}

const std::string kAugustaLine = "unable to open Augusta (0x0acd:0x3820)";

TEST_F(OpenReasons, EveryRowSaysWhyAndTheReplyStaysTheSame) {
  // The first model is attached with a keyboard and a keypad only: the keypad is the one
  // candidate, and the platform refuses to let us seize it.
  sim::server_plug(bus->server, ReaderCollections(kAugusta)[0]);
  sim::server_plug(bus->server, sim::make_collection(DataPath(kAugusta), kVendor, kAugusta, 0x0001,
                                                     0x0007, "Augusta", "", "SN1", 8));
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
  ASSERT_TRUE(WaitForReplyLogged(*host, kOpenFailedReply));
  const std::string log = Stderr(*host);
  EXPECT_EQ(
      LinesFrom(log, kAugustaLine, 2),
      (std::vector<std::string>{kAugustaLine, "reason: kIOReturnNotPrivileged: not permitted"}));
  EXPECT_EQ(Count(log, "reason: not connected\n"), 2u) << log;  // the other two models
}

TEST_F(OpenReasons, ReaderHeldByAnotherProgram) {
  PlugReader(*bus, kAugusta);
  auto first = Start();
  ASSERT_NE(first, nullptr);
  OpenReader(*first, kAugusta);
  auto second = Start();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WriteFrame(*second, kOpenRequest));
  EXPECT_EQ(ReadFrame(*second), kOpenFailedReply);
  ASSERT_TRUE(WaitForReplyLogged(*second, kOpenFailedReply));
  EXPECT_EQ(LinesFrom(Stderr(*second), kAugustaLine, 2),
            (std::vector<std::string>{
                kAugustaLine, "reason: kIOReturnExclusiveAccess: in use by another program"}));
}

TEST_F(OpenReasons, ReaderGoneWhileItIsOpened) {
  PlugReader(*bus, kAugusta);
  sim::server_gone_on_open(bus->server, DataPath(kAugusta));
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
  ASSERT_TRUE(WaitForReplyLogged(*host, kOpenFailedReply));
  EXPECT_EQ(LinesFrom(Stderr(*host), kAugustaLine, 2),
            (std::vector<std::string>{kAugustaLine, "reason: kIOReturnNoDevice: gone"}));
}

TEST_F(OpenReasons, ReaderWithKeyboardsOnly) {
  sim::server_plug(bus->server, ReaderCollections(kAugusta)[0]);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
  ASSERT_TRUE(WaitForReplyLogged(*host, kOpenFailedReply));
  EXPECT_EQ(LinesFrom(Stderr(*host), kAugustaLine, 2),
            (std::vector<std::string>{kAugustaLine, "reason: no collection but keyboards"}));
}

}  // namespace
}  // namespace harness

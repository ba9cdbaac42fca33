// Why an open failed: the page gets "Unable to open device" whatever the cause, and the log says
// which cause it was on a "reason: " line right after each "unable to open" line.
#include <functional>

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

struct Cause {
  const char* name;
  // Sets the bus up; may start a host of its own, which it returns to keep running.
  std::function<std::unique_ptr<Host>()> arrange;
  const char* reason;  // the line after kAugustaLine
};

TEST_F(OpenReasons, EveryCauseHasItsReasonAndTheReplyStaysTheSame) {
  for (const Cause& cause : {
           // A keyboard and a keypad only: the keypad is the one candidate, and the platform
           // refuses to let us seize it.
           Cause{"keypad",
                 [this] {
                   sim::server_plug(bus->server, ReaderCollections(kAugusta)[0]);
                   sim::server_plug(bus->server,
                                    sim::make_collection(DataPath(kAugusta), kVendor, kAugusta,
                                                         0x0001, 0x0007, "Augusta", "", "SN1", 8));
                   return std::unique_ptr<Host>();
                 },
                 "reason: kIOReturnNotPrivileged: not permitted"},
           Cause{"held by another program",
                 [this] {
                   PlugReader(*bus, kAugusta);
                   auto first = Start();
                   if (first != nullptr) OpenReader(*first, kAugusta);
                   return first;
                 },
                 "reason: kIOReturnExclusiveAccess: in use by another program"},
           Cause{"gone while it is opened",
                 [this] {
                   PlugReader(*bus, kAugusta);
                   sim::server_gone_on_open(bus->server, DataPath(kAugusta));
                   return std::unique_ptr<Host>();
                 },
                 "reason: kIOReturnNoDevice: gone"},
           Cause{"keyboards only",
                 [this] {
                   sim::server_plug(bus->server, ReaderCollections(kAugusta)[0]);
                   return std::unique_ptr<Host>();
                 },
                 "reason: no collection but keyboards"},
       }) {
    SCOPED_TRACE(cause.name);
    sim::reset();
    bus = StartBus();  // a bus of its own: the last one's hosts have ended
    ASSERT_NE(bus, nullptr);
    std::unique_ptr<Host> holder = cause.arrange();
    auto host = Start();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
    EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
    ASSERT_TRUE(WaitForReplyLogged(*host, kOpenFailedReply));
    const std::string log = Stderr(*host);
    EXPECT_EQ(LinesFrom(log, kAugustaLine, 2),
              (std::vector<std::string>{kAugustaLine, cause.reason}));
    EXPECT_EQ(Count(log, "reason: not connected\n"), 2u) << log;  // the other two models
  }
}

}  // namespace
}  // namespace harness

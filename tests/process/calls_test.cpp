// The call protocol: exact replies, and the messages that get none.
#include "host_test.h"

namespace harness {
namespace {

using CallsTest = HostTest;

// Sends calls to a running host and compares the replies, byte for byte where the text is fixed.
// Messages the host does not answer are followed by a getVersion: if its reply is the first frame
// to arrive, the message before it got none, and the worker's verdict is looked up on stderr. The
// getDevices tests plug collections into the simulated bus and check what the host lists, down to
// the null for nothing found.
TEST_F(CallsTest, GetVersionRepliesWithTheExactBytes) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  // Neither the order of the members nor unknown ones change the reply.
  ASSERT_TRUE(WriteFrame(*host, R"({"arguments":[1],"call":"getVersion","x":{"y":null}})"));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
}

struct UnansweredCase {
  const char* name;
  std::string body;
  const char* line;  // the worker's verdict on stderr
};

void PrintTo(const UnansweredCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture that starts hosts with the table of cases, so each message meets a host of its
// own.
class Unanswered : public HostTest, public ::testing::WithParamInterface<UnansweredCase> {};

// The getVersion behind each message is answered first: the message itself got nothing.
TEST_P(Unanswered, IsLoggedAndGetsNoReply) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // Both frames go in one write, so the getVersion is already waiting behind the message.
  ASSERT_TRUE(WriteBytes(*host, Frame(GetParam().body) + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  // The verdict is logged before the reply to the later getVersion, so once that reply is in the
  // log the verdict must be there too.
  ASSERT_TRUE(WaitForReplyLogged(*host, kVersionReply));
  std::vector<std::string> lines = WorkerLines(Stderr(*host));
  auto verdict = std::find(lines.begin(), lines.end(), GetParam().line);
  EXPECT_NE(verdict, lines.end()) << Stderr(*host);
  // Catches a reply that comes late, after the one to getVersion.
  EXPECT_TRUE(NoFrameWithin(*host, 100));
}

// "Unknown Call" is for a call that is a string but matches no name exactly, in case and spaces
// too. "Unknown Message" is for anything without a string under "call": a number, null, no such
// member, or a value that is no object. "receive" is a name the host puts on its own frames, and
// it is not accepted as a call.
INSTANTIATE_TEST_SUITE_P(
    Messages, Unanswered,
    ::testing::Values(UnansweredCase{"CaseDiffers", R"({"call":"getversion"})", "Unknown Call"},
                      UnansweredCase{"TrailingSpace", R"({"call":"getVersion "})", "Unknown Call"},
                      UnansweredCase{"UnknownName", R"({"call":"format"})", "Unknown Call"},
                      UnansweredCase{"Receive", R"({"call":"receive","response":[1]})",
                                     "Unknown Call"},
                      UnansweredCase{"CallIsANumber", R"({"call":7})", "Unknown Message"},
                      UnansweredCase{"CallIsNull", R"({"call":null})", "Unknown Message"},
                      UnansweredCase{"NoCall", R"({"data":[1]})", "Unknown Message"},
                      UnansweredCase{"Array", R"(["getVersion"])", "Unknown Message"},
                      UnansweredCase{"String", R"("getVersion")", "Unknown Message"},
                      UnansweredCase{"Number", "42", "Unknown Message"},
                      UnansweredCase{"Null", "null", "Unknown Message"}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

TEST_F(CallsTest, GetDevicesListsTheBus) {
  PlugReader(*bus, kNonSredReader);
  sim::server_plug(bus->server, Mouse());
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  std::optional<nlohmann::json> reply = ReadJson(*host);
  ASSERT_TRUE(reply);
  // The ids are decimal numbers sent as strings: the mouse is plugged as 0x046D and 0xC077 and is
  // listed as "1133" and "49271".
  nlohmann::json reader = {{"manufacturerName", "Orbelin Devices"},
                           {"productId", "18001"},
                           {"productName", "VP3350 (Non-SRED)"},
                           {"vendorId", "2765"}};
  nlohmann::json mouse = {{"manufacturerName", "Example Peripherals"},
                          {"productId", "49271"},
                          {"productName", "Optical Mouse"},
                          {"vendorId", "1133"}};
  ASSERT_EQ((*reply)["call"], "getDevices");
  ASSERT_TRUE((*reply)["response"].is_array());
  // The platform's order carries no meaning.
  std::vector<nlohmann::json> listed((*reply)["response"].begin(), (*reply)["response"].end());
  std::sort(listed.begin(), listed.end());
  // The reader is expected twice, once for its keyboard and once for its data collection. Both
  // sides are sorted, so only the contents count.
  std::vector<nlohmann::json> expected{reader, reader, mouse};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(WaitForStderr(*host, "Finised Enumerate() returning\n"));
}

// With nothing to list the response is null, not an empty array.
TEST_F(CallsTest, GetDevicesOnAnEmptyBusIsNull) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  EXPECT_EQ(ReadFrame(*host), R"({"call":"getDevices","response":null})");
}

TEST_F(CallsTest, GetDevicesWithoutABusIsNull) {
  HostOptions options;
  // Without this variable the host has no simulated bus to turn to. The reply is the same as for
  // an empty bus.
  options.unset_env = {"ORBELIN_HID_SIM"};
  auto host = StartHost(options);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  EXPECT_EQ(ReadFrame(*host), R"({"call":"getDevices","response":null})");
}

TEST_F(CallsTest, GetDevicesEnumeratesAfresh) {
  PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  std::optional<nlohmann::json> first = ReadJson(*host);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["response"].size(), 2u);
  // Both collections have to go. With one left the response would still be an array.
  sim::server_unplug(bus->server, KeyboardPath(kAugusta));
  sim::server_unplug(bus->server, DataPath(kAugusta));
  // The host sees the unplug once its mirror of the bus has it; ask until it does.
  std::optional<nlohmann::json> later;
  // Up to 200 tries with 10 ms between them, so about two seconds at least. Each call's reply is
  // read before the next call is sent, so no old reply is taken for a new one.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
    later = ReadJson(*host);
    ASSERT_TRUE(later);
    if ((*later)["response"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the list never became null, this fails and shows the last one received.
  EXPECT_EQ(later->dump(), R"({"call":"getDevices","response":null})");
}

}  // namespace
}  // namespace harness

// Input reports forwarded to the page as "receive" messages.
#include "host_test.h"

namespace harness {
namespace {

using nlohmann::json;

using ReceiveTest = HostTest;

// Builds the message expected for a report. The JSON library keeps object keys sorted, so dump()
// gives "call" before "response" and can be compared with a frame byte for byte.
json Receive(const std::vector<uint8_t>& bytes) {
  return {{"call", "receive"}, {"response", bytes}};
}

TEST_F(ReceiveTest, SixtyFourByteReportIsOneMessageOfUnsignedBytes) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  std::vector<uint8_t> report;
  for (int i = 0; i < 64; ++i) report.push_back(static_cast<uint8_t>(i * 4 + 3));  // 3 .. 255
  ASSERT_TRUE(sim::server_send_input(bus->server, path, report));
  std::optional<std::string> body = ReadFrame(*host);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, Receive(report).dump());
  // The last byte is 63 * 4 + 3 = 255. Read as a signed char it would print as -1.
  EXPECT_NE(body->find(",255]"), std::string::npos);
  // The log form gives the number of bytes in place of their values.
  EXPECT_TRUE(
      WaitForStderr(*host, R"(Sending read receive {"call":"receive","response":"<64 bytes>"})"));
}

TEST_F(ReceiveTest, ReportsOfABurstArriveInOrder) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  std::vector<std::vector<uint8_t>> reports = {{1}, {2, 2}, {3, 3, 3}};
  // All reports are sent before any frame is read, so they can pile up. Each has its own length
  // and value, which makes a swapped, merged or dropped report visible.
  for (const auto& report : reports) ASSERT_TRUE(sim::server_send_input(bus->server, path, report));
  for (const auto& report : reports) EXPECT_EQ(ReadFrame(*host), Receive(report).dump());
  EXPECT_TRUE(NoFrameWithin(*host, 100));
}

TEST_F(ReceiveTest, ReplyToOpenComesBeforeTheFirstReport) {
  std::string path = PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  // Once the handle exists reports are queued, and the reply may not have gone out yet.
  ASSERT_TRUE(WaitForStderr(*host, "opened Augusta"));
  // From here the report competes with the reply to open, and the two reads below fix which must
  // win.
  ASSERT_TRUE(sim::server_send_input(bus->server, path, {0x42}));
  EXPECT_EQ(ReadFrame(*host), OpenedReply(kAugusta));
  EXPECT_EQ(ReadFrame(*host), Receive({0x42}).dump());
}

TEST_F(ReceiveTest, EchoOfAWriteComesAfterItsReply) {
  PlugReader(*bus, kAugusta);
  // Switched on before the write, because the echo is the server's answer to it.
  sim::server_echo(bus->server, true);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1,2,3]})"));
  EXPECT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
  std::optional<json> echo = ReadJson(*host);
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["call"], "receive");
  ASSERT_TRUE((*echo)["response"].is_array());
  // The echo may be longer than the three bytes written, so only its beginning is compared.
  ASSERT_GE((*echo)["response"].size(), 3u);
  EXPECT_EQ((*echo)["response"][0], 1);
  EXPECT_EQ((*echo)["response"][1], 2);
  EXPECT_EQ((*echo)["response"][2], 3);
}

}  // namespace
}  // namespace harness

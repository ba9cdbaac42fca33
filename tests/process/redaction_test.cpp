// Card data never reaches stderr: a marked byte pattern goes through writes, input reports and a
// body that does not parse, and must not show up in any form.
#include "host_test.h"

namespace harness {
namespace {

const std::vector<uint8_t> kMark = {0xC3, 0x5A, 0xA5, 0x3C, 0x96};

using RedactionTest = HostTest;

TEST_F(RedactionTest, MarkedBytesNeverAppearOnStderr) {
  std::string path = PlugReader(*bus, kAugusta);
  sim::server_echo(bus->server, true);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);

  nlohmann::json data = nlohmann::json::array({1});
  for (uint8_t byte : kMark) data.push_back(byte);
  ASSERT_TRUE(WriteJson(*host, {{"call", "write"}, {"data", data}}));
  ASSERT_TRUE(WriteJson(*host, {{"call", "write"}, {"data", {195, 90, 165, 60, 150, "x"}}}));
  std::vector<uint8_t> report = kMark;
  report.resize(64, 0x96);
  ASSERT_TRUE(sim::server_send_input(bus->server, path, report));
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[195,90,165,60,150)"));  // cut short

  // The frames carry the bytes unchanged: the reply, the echo, the refusal and the report.
  std::string frames;
  for (int i = 0; i < 4; ++i) {
    std::optional<std::string> body = ReadFrame(*host);
    ASSERT_TRUE(body) << i;
    frames += *body;
  }
  EXPECT_NE(frames.find("195,90,165,60,150"), std::string::npos) << frames;
  ASSERT_TRUE(WaitForStderr(*host, "could not be parsed"));
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));

  std::string log = Stderr(*host);
  for (const char* form : {"195,90,165,60,150", "195, 90, 165", "195 90 165", "c35aa53c",
                           "C35AA53C", "c3 5a a5", "C3 5A A5", "c3:5a:a5"}) {
    EXPECT_EQ(log.find(form), std::string::npos) << form << " in\n" << log;
  }
  EXPECT_NE(log.find(R"(Message: {"call":"write","data":"<6 bytes>"})"), std::string::npos);
  EXPECT_NE(log.find(R"(JSON Message (OBJ1): {"call":"write","data":"<6 bytes>"})"),
            std::string::npos);
  EXPECT_NE(log.find(R"(Outputting JSON {"call":"receive","response":"<64 bytes>"} of size )"),
            std::string::npos);
}

}  // namespace
}  // namespace harness

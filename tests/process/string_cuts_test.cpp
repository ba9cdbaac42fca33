// A reader's long strings through the built host: the getDevices reply and the open's log lines
// keep whole characters only, never a "?" for half of one beyond the BMP.
#include "host_test.h"

namespace harness {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: a surrogate pair on the platform
const std::string kMiddle = "\xE4\xB8\xAD";    // U+4E2D

std::string Times(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct HostCut {
  const char* name;
  std::string value;   // UTF-8
  std::string listed;  // the first 255 characters
  std::string logged;  // the first 254: the open reads through a 255-character buffer
};

void PrintTo(const HostCut& c, std::ostream* os) {
  *os << c.name;
}

class HostStringCuts : public HostTest, public ::testing::WithParamInterface<HostCut> {};

TEST_P(HostStringCuts, ListAndOpenKeepWholeCharacters) {
  const HostCut& c = GetParam();
  sim::server_plug(bus->server, sim::make_collection(DataPath(kAugusta), kVendor, kAugusta, 0xFF00,
                                                     0x0001, c.value, c.value, c.value));
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  std::optional<nlohmann::json> reply = ReadJson(*host);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["response"].is_array());
  ASSERT_EQ((*reply)["response"].size(), 1u);
  EXPECT_EQ((*reply)["response"][0]["productName"], c.listed);
  EXPECT_EQ((*reply)["response"][0]["manufacturerName"], c.listed);

  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), OpenedReply(kAugusta));
  EXPECT_TRUE(WaitForStderr(*host, "Serial Number String: "));
  const std::string log = Stderr(*host);
  EXPECT_NE(log.find("Manufacturer String: " + c.logged + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Product String: " + c.logged + "\n"), std::string::npos);
  EXPECT_NE(log.find(" " + c.logged + "\n"), std::string::npos);  // the serial line
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostStringCuts,
    ::testing::Values(HostCut{"a254_grin", std::string(254, 'a') + kGrin,
                              std::string(254, 'a') + kGrin, std::string(254, 'a')},
                      HostCut{"grin_200", Times(kGrin, 200), Times(kGrin, 200), Times(kGrin, 200)},
                      HostCut{"grin_300", Times(kGrin, 300), Times(kGrin, 255), Times(kGrin, 254)},
                      HostCut{"mixed_256", Times(kMiddle + kGrin, 128),
                              Times(kMiddle + kGrin, 127) + kMiddle, Times(kMiddle + kGrin, 127)}),
    [](const ::testing::TestParamInfo<HostCut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harness

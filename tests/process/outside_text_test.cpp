// Text from a page or a device never forges a log line: every line that carries such text shows
// its control characters escaped as JSON escapes them, and a byte outside UTF-8 as U+FFFD. One
// case per line that carries outside text, each with the same hostile text: a line end and a
// forged line, a terminal-title escape, and the other control characters.
#include "host_test.h"

namespace harness {
namespace {

const std::string kHostile = "x\nSignal 15 received, ending\n\x1b]0;owned\x07\t\r\x01";
const std::string kShown = "x\\nSignal 15 received, ending\\n\\u001b]0;owned\\u0007\\t\\r\\u0001";
const std::string kDataPath = DataPath(kAugusta) + kHostile;
const std::string kDataShown = DataPath(kAugusta) + kShown;
// A path may hold any byte but NUL; the log shows one that is no UTF-8 as U+FFFD.
const std::string kKeyboardPath = KeyboardPath(kAugusta) + kHostile + "\xff";
const std::string kKeyboardShown = KeyboardPath(kAugusta) + kShown + "\xEF\xBF\xBD";

struct Line {
  const char* name;
  bool refused;       // the data collection's open is refused
  std::string shown;  // the whole line as it must appear
};

void PrintTo(const Line& c, std::ostream* os) {
  *os << c.name;
}

class OutsideTextLines : public HostTest, public ::testing::WithParamInterface<Line> {};

TEST_P(OutsideTextLines, ShowControlCharactersEscaped) {
  sim::server_plug(bus->server, sim::make_collection(kKeyboardPath, kVendor, kAugusta, 0x0001,
                                                     0x0006, kHostile, kHostile, kHostile, 8));
  sim::server_plug(bus->server, sim::make_collection(kDataPath, kVendor, kAugusta, 0xFF00, 0x0001,
                                                     kHostile, kHostile, kHostile));
  if (GetParam().refused) sim::server_refuse_open(bus->server, kDataPath, true);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion" + kHostile}}));
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  std::optional<nlohmann::json> devices = ReadJson(*host);
  ASSERT_TRUE(devices);
  // The reply itself carries the names as they are: only the log escapes them.
  EXPECT_EQ((*devices)["response"][0]["productName"], kHostile);
  const std::string opened = GetParam().refused ? kOpenFailedReply : OpenedReply(kAugusta);
  ASSERT_EQ(ReadFrame(*host), opened) << Stderr(*host);
  ASSERT_TRUE(WaitForReplyLogged(*host, opened));

  const std::string log = Stderr(*host);
  EXPECT_GE(Count(log, "\n" + GetParam().shown + "\n"), 1u) << log;  // both collections list
  EXPECT_EQ(Count(log, "\nSignal 15 received"), 0u) << "a forged line";
  for (char c : log) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      ADD_FAILURE() << "control character " << static_cast<int>(c) << " in the log";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OutsideTextLines,
    ::testing::Values(
        Line{"CallName", false, "CALL present in JSON message: getVersion" + kShown},
        Line{"ListedPath", false, "  path: " + kDataShown},
        Line{"ListedSerial", false, "  serial_number: " + kShown},
        Line{"ListedManufacturer", false, "  Manufacturer: " + kShown},
        Line{"ListedProduct", false, "  Product:      " + kShown},
        Line{"KeyboardSkipped", false,
             "  skip keyboard collection if=-1 usage=0001:0006 path=" + kKeyboardShown},
        Line{"Candidate", false, "  candidate if=-1 usage=ff00:0001 score=2 path=" + kDataShown},
        Line{"OpenFailed", true, "  hid_open_path failed for " + kDataShown},
        Line{"ManufacturerString", false, "Manufacturer String: " + kShown},
        Line{"ProductString", false, "Product String: " + kShown},
        Line{"SerialNumberString", false, "Serial Number String: (120) " + kShown}),
    [](const ::testing::TestParamInfo<Line>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harness

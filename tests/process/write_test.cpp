// The "write" call as the device sees it, and its error replies.
#include "host_test.h"

namespace harness {
namespace {

using nlohmann::json;

// The tests compare the whole reply string, so a change to the status or to the text fails them.
const std::string kSent = WriteReply("success", "Sent");

class WriteTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The base SetUp has to come first. The returned path is kept because the simulator calls
    // below name the reader by it, both to read its reports and to make its writes fail.
    path = PlugReader(*bus, kAugusta);
    host = Start();
    ASSERT_NE(host, nullptr);
    OpenReader(*host, kAugusta);
  }
  void TearDown() override {
    host.reset();  // before the fixture checks its log and stops the bus
    HostTest::TearDown();
  }

  // Sends one write request and returns the reply. A null value still goes out as "data":null; a
  // discarded value leaves the member out. When the request can't be sent the result is empty,
  // which equals no expected string, so the caller's comparison fails.
  std::optional<std::string> Write(const json& data) {
    json request = {{"call", "write"}};
    if (!data.is_discarded()) request["data"] = data;
    if (!WriteJson(*host, request)) return std::nullopt;
    return ReadFrame(*host);
  }
  // The reports the device received, once `count` have come.
  std::vector<sim::Written> Received(size_t count) {
    // A timeout is recorded but does not stop the test, so the list may be shorter than `count`.
    // Callers assert the size before they index, which also catches a report too many.
    EXPECT_TRUE(sim::server_wait_written(bus->server, path, count, kTimeoutMs));
    return sim::server_written(bus->server, path);
  }

  std::string path;
  std::unique_ptr<Host> host;
};

// Pads `head` with zeros to the report size: Bytes({9}, 64) is a 9 and 63 zeros. A head longer
// than `size` would be cut.
std::vector<uint8_t> Bytes(std::vector<uint8_t> head, size_t size) {
  head.resize(size, 0);
  return head;
}

// The values 1 to 64 fill the buffer exactly, and the 65th tips it over. The short write of 9
// afterwards acts as a marker: had the refused request reached the device, it would stand between
// the two accepted ones.
TEST_F(WriteTest, SixtyFourElementsAreWrittenAndSixtyFiveRefused) {
  json data = json::array();
  for (int i = 1; i <= 64; ++i) data.push_back(i);
  EXPECT_EQ(Write(data), kSent);
  data.push_back(65);
  EXPECT_EQ(Write(data), WriteReply("error", "Data too large to write"));
  EXPECT_EQ(Write(json::array({9})), kSent);
  std::vector<sim::Written> written = Received(2);
  ASSERT_EQ(written.size(), 2u);  // nothing for the refused one
  std::vector<uint8_t> first;
  for (int i = 1; i <= 64; ++i) first.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(written[0].data, first);
  EXPECT_EQ(written[1].data, Bytes({9}, 64));
}

// Byte 0 is the report number: 0 sends the other 63 bytes as report 0, any other number the
// whole buffer under that number.
TEST_F(WriteTest, TheDeviceGetsTheBufferUnderItsReportNumber) {
  // An empty array leaves a buffer of zeros, so 63 zeros go out as report 0. For {0, 1, 2, 3} the
  // leading 0 is taken off and 1, 2, 3 and 60 zeros remain; for {1, 2, 3} the 1 is both the report
  // number and the first of the 64 bytes.
  EXPECT_EQ(Write(json::array()), kSent);
  EXPECT_EQ(Write(json::array({0, 1, 2, 3})), kSent);
  EXPECT_EQ(Write(json::array({1, 2, 3})), kSent);
  std::vector<sim::Written> written = Received(3);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].type, 1);
  EXPECT_EQ(written[0].report_id, 0);
  EXPECT_EQ(written[0].data, Bytes({}, 63));
  EXPECT_EQ(written[1].report_id, 0);
  EXPECT_EQ(written[1].data, Bytes({1, 2, 3}, 63));
  EXPECT_EQ(written[2].report_id, 1);
  EXPECT_EQ(written[2].data, Bytes({1, 2, 3}, 64));
}

TEST_F(WriteTest, ElementsConvertToTheirLowByte) {
  // Fractions are cut toward zero first, then the low byte is kept: 300.7 becomes 300, 0x12C, and
  // sends 0x2C; -2.9 becomes -2 and sends 0xFE. The last two values lie just inside the signed
  // 32-bit range once cut. The leading 7 is a non-zero report number, so the full 64 bytes can be
  // compared.
  json data =
      json::parse("[7, 256, -1, 2.9, true, false, -2.9, 300.7, 2147483647.5, -2147483648.9]");
  EXPECT_EQ(Write(data), kSent);
  std::vector<sim::Written> written = Received(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].report_id, 7);
  EXPECT_EQ(written[0].data,
            Bytes({0x07, 0x00, 0xFF, 0x02, 0x01, 0x00, 0xFE, 0x2C, 0xFF, 0x00}, 64));
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits or
// underscores.
struct RefusedCase {
  const char* name;
  const char* request;  // the whole message
  std::string reply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface because WriteTest already derives from the
// GoogleTest base class; TestWithParam would bring in a second one.
class WriteRefused : public WriteTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is written and the reader stays open: the next write goes through.
TEST_P(WriteRefused, GetsItsErrorAndLeavesTheReaderOpen) {
  // The request is sent as raw text, which keeps an absent "data" apart from a null one and
  // preserves the number's spelling.
  ASSERT_TRUE(WriteFrame(*host, GetParam().request));
  EXPECT_EQ(ReadFrame(*host), GetParam().reply);
  EXPECT_EQ(Write(json::array({5})), kSent);
  std::vector<sim::Written> written = Received(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].report_id, 5);
}

const std::string kNotANumber = WriteReply("error", "Data element is not a number");

// A wrong container is reported with its JSON type name, and absent data reads the same as null. A
// wrong element gets one fixed text, even after a good element. The float limits meet those of the
// conversion test: 2147483647.5 is accepted and 2147483648.0 refused, -2147483648.9 accepted and
// -2147483649.0 refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, WriteRefused,
    ::testing::Values(
        RefusedCase{"Absent", R"({"call":"write"})", WriteReply("error", "Data is not array null")},
        RefusedCase{"Null", R"({"call":"write","data":null})",
                    WriteReply("error", "Data is not array null")},
        RefusedCase{"String", R"({"call":"write","data":"010203"})",
                    WriteReply("error", "Data is not array string")},
        RefusedCase{"Object", R"({"call":"write","data":{"0":1}})",
                    WriteReply("error", "Data is not array object")},
        RefusedCase{"Number", R"({"call":"write","data":3})",
                    WriteReply("error", "Data is not array number")},
        RefusedCase{"Boolean", R"({"call":"write","data":true})",
                    WriteReply("error", "Data is not array boolean")},
        RefusedCase{"StringElement", R"({"call":"write","data":[1,"2"]})", kNotANumber},
        RefusedCase{"NullElement", R"({"call":"write","data":[1,null]})", kNotANumber},
        RefusedCase{"ArrayElement", R"({"call":"write","data":[[1]]})", kNotANumber},
        RefusedCase{"ObjectElement", R"({"call":"write","data":[{"a":1}]})", kNotANumber},
        RefusedCase{"FloatTooLarge", R"({"call":"write","data":[2147483648.0]})", kNotANumber},
        RefusedCase{"FloatTooSmall", R"({"call":"write","data":[-2147483649.0]})", kNotANumber},
        RefusedCase{"FloatHuge", R"({"call":"write","data":[1,1e300]})", kNotANumber}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(WriteTest, FailedWriteClosesTheReaderAndLaterWritesGetNoReply) {
  sim::server_fail_writes(bus->server, path, true);
  EXPECT_EQ(Write(json::array({1, 2})), WriteReply("error", "Unable to write"));
  EXPECT_TRUE(WaitForStderr(
      *host, "Unable to write()\nError: kIOReturnError: general error\nClosing...\n"));
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs));
  // Silence can't be read directly, so a version request follows in the same batch. If the write
  // were answered, its reply would be the first frame read instead of the version.
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"write","data":[1]})") + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  EXPECT_TRUE(WaitForStderr(*host, "write() called on null handle\n"));
}

// Built on HostTest because WriteTest would open a reader in SetUp. The host is a local here, so
// it is gone before the fixture's TearDown runs.
TEST_F(HostTest, WriteWithNoReaderOpenGetsNoReply) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"write","data":[1]})") + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  EXPECT_TRUE(WaitForStderr(*host, "write() called on null handle\n"));
}

}  // namespace
}  // namespace harness

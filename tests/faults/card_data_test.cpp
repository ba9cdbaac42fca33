// Cardholder data never reaches stderr. Readers without encryption carry it in clear, in the
// page's writes and in the reader's input reports, and browsers copy a host's stderr into their
// logs. A marked byte pattern goes through every path: the open (reports arriving with it),
// writes that succeed, every kind of refused write, writes with no reader, reports forwarded,
// reports and writes around an unplug, frames that do not parse or are cut short, and one that
// is too long. The pattern must not show on stderr in any form.
#include <string.h>

#include "fault_test.h"

namespace harness {
namespace {

const std::vector<uint8_t> kMark = {0xC3, 0x5A, 0xA5, 0x3C, 0x96, 0x69};

std::string Decimal(const char* separator) {
  std::string text;
  for (uint8_t byte : kMark) text += (text.empty() ? "" : separator) + std::to_string(byte);
  return text;
}

std::string Hex(const char* format, const char* separator) {
  std::string text;
  for (uint8_t byte : kMark) {
    char two[8];
    snprintf(two, sizeof two, format, byte);
    text += (text.empty() ? "" : separator) + std::string(two);
  }
  return text;
}

// Every form the pattern could take in a log line, down to its first four bytes.
std::vector<std::string> MarkForms() {
  std::vector<std::string> forms = {Decimal(","),        Decimal(", "),
                                    Decimal(" "),        Hex("%02x", ""),
                                    Hex("%02X", ""),     Hex("%02x", " "),
                                    Hex("%02X", " "),    Hex("%02x", ":"),
                                    Hex("0x%02x", ", "), std::string(kMark.begin(), kMark.end())};
  for (std::string& form : forms) form.resize(form.size() * 4 / kMark.size());
  return forms;
}

nlohmann::json MarkedData(size_t repeat = 1) {
  nlohmann::json data = nlohmann::json::array({0});
  for (size_t r = 0; r < repeat; ++r) {
    for (uint8_t byte : kMark) data.push_back(byte);
  }
  return data;
}

std::vector<uint8_t> MarkedReport() {
  std::vector<uint8_t> report = kMark;
  report.resize(64, 0x11);
  return report;
}

void ExpectNoMark(const std::string& log) {
  for (const std::string& form : MarkForms()) {
    size_t at = log.find(form);
    EXPECT_EQ(at, std::string::npos)
        << "card data on stderr as \"" << form << "\":\n"
        << log.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 600);
  }
}

using CardDataTest = FaultTest;

// The next frame that is no "receive": a report of the open may still trail the replies (one
// that came before the device was scheduled is delivered once it is).
std::string NextReply(Host& host) {
  for (;;) {
    std::optional<std::string> frame = ReadFrame(host);
    if (!frame) return "";
    if (nlohmann::json::parse(*frame, nullptr, false).value("call", "") != "receive") return *frame;
  }
}

TEST_F(CardDataTest, NeverOnStderrThroughAnyPath) {
  PlugReader(*bus, kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  sim::BusServer* server = bus->server;
  const std::string data_path = DataPath(kAugusta);

  // Open: the reader talks at once, before the worker's first read (a report that comes before
  // the device is scheduled waits for it and may trail the replies; one more follows the reply).
  sim::server_on_event(server, [server, data_path](const std::string& line) {
    if (line.rfind("open ", 0) == 0) sim::server_send_input(server, data_path, MarkedReport());
  });
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  ASSERT_EQ(ReadFrame(*host), OpenedReply(kAugusta));
  sim::server_on_event(server, nullptr);
  ASSERT_TRUE(sim::server_send_input(server, data_path, MarkedReport()));
  std::optional<nlohmann::json> first = ReadJson(*host);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["response"][0], kMark[0]);  // the frame itself carries the bytes
  for (const nlohmann::json& frame : FramesBeforeDeviceList(*host)) {
    EXPECT_EQ(frame.value("call", ""), "receive");
  }

  // Writes: sent, and refused in every way the host refuses one.
  const std::vector<nlohmann::json> writes = {
      {{"call", "write"}, {"data", MarkedData()}},
      {{"call", "write"}, {"data", MarkedData(11)}},                     // too large
      {{"call", "write"}, {"data", Decimal(",")}},                       // as text
      {{"call", "write"}, {"data", {{"pan", MarkedData()}}}},            // not an array
      {{"call", "write"}, {"data", {195, 90, 165, 60, 150, 105, "x"}}},  // not all numbers
      {{"call", "write"}, {"data", MarkedData()}, {"extra", 1}},
  };
  for (const nlohmann::json& write : writes) ASSERT_TRUE(WriteJson(*host, write));
  for (size_t i = 0; i < writes.size(); ++i) ASSERT_NE(NextReply(*host), "") << "reply " << i;

  // "data" given twice: the host acts on the last one, and the bytes of the other are in the
  // frame all the same.
  const std::string marked = MarkedData().dump();
  const struct {
    std::string body;
    std::string reply;
  } twice[] = {
      {R"({"call":"write","data":)" + marked + R"(,"data":null})",
       WriteReply("error", "Data is not array null")},
      {R"({"call":"write","data":null,"data":)" + marked + "}", WriteReply("success", "Sent")},
  };
  for (const auto& frame : twice) {
    ASSERT_TRUE(WriteFrame(*host, frame.body));
    EXPECT_EQ(NextReply(*host), frame.reply) << frame.body;
  }

  // Reports forwarded, then a write the device refuses (which closes the reader), and a write
  // with no reader open.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(sim::server_send_input(server, data_path, MarkedReport()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ReadFrame(*host)) << "report " << i;
  sim::server_fail_writes(server, data_path, true);
  ASSERT_TRUE(WriteJson(*host, {{"call", "write"}, {"data", MarkedData()}}));
  EXPECT_EQ(NextReply(*host), WriteReply("error", "Unable to write"));
  sim::server_fail_writes(server, data_path, false);
  ASSERT_TRUE(WriteJson(*host, {{"call", "write"}, {"data", MarkedData()}}));

  // Unplug while reports flow, and writes after it.
  ASSERT_TRUE(OpenOnceSeen(*host));
  {
    ReportPump pump(server, data_path, 200, MarkedReport());
    ASSERT_TRUE(ReadJson(*host));
    sim::server_unplug(server, data_path);
  }
  // The write meets the vanished reader, or finds it already closed by a failed read.
  ASSERT_TRUE(WriteJson(*host, {{"call", "write"}, {"data", MarkedData()}}));
  FramesBeforeDeviceList(*host);

  // Frames that never become a message: not JSON, cut short at the end of input.
  std::string marked_text = MarkedData().dump();
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":)" + marked_text));
  FramesBeforeDeviceList(*host);
  ASSERT_TRUE(WriteBytes(*host, LengthField(200) + R"({"call":"write","data":)" + marked_text));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectNothingLeft(*host, name);
  ExpectNoMark(Stderr(*host));
}

TEST_F(CardDataTest, NeverOnStderrFromAFrameTooLong) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string body = R"({"call":"write","data":)" + MarkedData(900).dump() + "}";
  ASSERT_GT(body.size(), 16384u);
  WriteFrame(*host, body);  // the host may be gone before the body is all in
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 1);
  ExpectNoMark(Stderr(*host));
}

// Pages that get a call's name or shape wrong still send the card data: a near-miss call
// carries it too, and so does a page message shaped like the host's "receive", in either member.
TEST_F(CardDataTest, NeverOnStderrFromMistakenCalls) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  for (const char* call : {"Write", "write ", "writ", "send", "receive", "getVersion"}) {
    ASSERT_TRUE(WriteJson(*host, {{"call", call}, {"data", MarkedData()}}));
    ASSERT_TRUE(WriteJson(*host, {{"call", call}, {"response", MarkedData()}}));
  }
  ASSERT_TRUE(WriteJson(*host, {{"data", MarkedData()}}));
  ExpectAnswering(*host);
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
  ExpectNoMark(Stderr(*host));
}

}  // namespace
}  // namespace harness

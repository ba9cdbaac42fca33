// Input reports from a uhid reader through Wine's HID class driver to the page: in order, one
// "receive" each, the id byte of an unnumbered collection taken off, and a host that falls
// behind losing the oldest past its queue of 32, with the drop line in its log.
#include <chrono>
#include <string>
#include <thread>

#include "wine_fixture.h"

namespace {

using nlohmann::json;
using ReportsTest = WineGuestTest;

TEST_F(ReportsTest, ForwardsInputReportsInOrder) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(reader.SendInput(Report(1, static_cast<uint8_t>(i))));
  for (int i = 0; i < 20; ++i) {
    std::optional<std::vector<uint8_t>> received = host.Received();
    ASSERT_TRUE(received) << "report " << i << " never came\n" << host.Log();
    EXPECT_EQ(*received, Report(1, static_cast<uint8_t>(i))) << "report " << i;
  }
  EndHost(host);
}

TEST_F(ReportsTest, ForwardsAnUnnumberedReportWithoutTheIdByte) {
  UhidDevice& reader = Make(ReaderWithoutIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  std::vector<uint8_t> report = Report(0xF0, 0xF1);  // 64 bytes, none of them an id
  ASSERT_TRUE(reader.SendInput(report));
  std::optional<std::vector<uint8_t>> received = host.Received();
  ASSERT_TRUE(received) << host.Log();
  EXPECT_EQ(*received, report);
  EndHost(host);
}

// The host's replies are held back until it blocks in a write of them; meanwhile its device
// thread queues what Wine delivers and drops the oldest past 32. Each report carries its number
// in bytes 1 and 2, so what arrives must be a rising run ending in the last one sent.
TEST_F(ReportsTest, FloodPastTheQueueDropsTheOldestAndSaysSo) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  ASSERT_TRUE(host.process().Stall());
  constexpr int kSent = 200;
  for (int i = 0; i < kSent; ++i) {
    std::vector<uint8_t> report = Report(1, 0);
    report[1] = static_cast<uint8_t>(i & 0xFF);
    report[2] = static_cast<uint8_t>(i >> 8);
    ASSERT_TRUE(reader.SendInput(report));
    // Paced so that the device thread's reads through Wine keep up (each one is a round trip
    // through Wine's driver process) and Wine's own buffer of the collection loses nothing; the
    // host's queue cannot keep up, as its worker is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  host.process().Resume();
  int last = -1;
  size_t count = 0;
  while (last < kSent - 1) {
    std::optional<std::vector<uint8_t>> received = host.Received();
    ASSERT_TRUE(received) << "after report " << last << "\n" << host.Log();
    int number = (*received)[1] | ((*received)[2] << 8);
    EXPECT_GT(number, last) << "out of order";
    last = number;
    ++count;
  }
  // The drop lines account for what went missing; Wine itself may lose some besides.
  std::string log = host.Log();
  size_t dropped = 0;
  for (size_t at = log.find("Dropped "); at != std::string::npos; at = log.find("Dropped ", at + 1))
    dropped += std::stoul(log.substr(at + 8));
  EXPECT_GT(dropped, 0u) << "no drop line: the host never fell behind\n" << log;
  EXPECT_LE(count + dropped, static_cast<size_t>(kSent)) << count << " received";
  EndHost(host);
}

}  // namespace

// Output, feature and input reports of an open handle on the simulated bus.
#include <vector>

#include "sim_fixture.h"

namespace {

using Reports = OpenReader;

struct Write {
  const char* name;
  std::vector<uint8_t> data;
  int report_id;              // the id the platform is given
  std::vector<uint8_t> sent;  // the bytes the platform is given
};

std::vector<uint8_t> Counting(uint8_t first, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  bytes[0] = first;
  return bytes;
}

// The report without its id byte.
std::vector<uint8_t> WithoutId(std::vector<uint8_t> bytes) {
  bytes.erase(bytes.begin());
  return bytes;
}

void PrintTo(const Write& w, std::ostream* os) {
  *os << w.name;
}

class ReportIdRule : public Reports, public ::testing::WithParamInterface<Write> {};

// Id 0: the id byte is not part of the report. Any other id: the whole buffer is the report.
// Either way the full length passed comes back.
TEST_P(ReportIdRule, OutputAndFeatureReports) {
  const Write& w = GetParam();
  const int length = static_cast<int>(w.data.size());
  EXPECT_EQ(hid_write(dev_, w.data.data(), w.data.size()), length);
  EXPECT_EQ(hid_send_feature_report(dev_, w.data.data(), w.data.size()), length);
  const std::vector<sim::Written> got = sim::written(kReaderPath);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 1);  // output
  EXPECT_EQ(got[1].type, 2);  // feature
  for (const sim::Written& report : got) {
    EXPECT_EQ(report.report_id, w.report_id);
    EXPECT_EQ(report.data, w.sent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ReportIdRule,
    ::testing::Values(Write{"id0", Counting(0, 64), 0, WithoutId(Counting(0, 64))},
                      Write{"id2", Counting(2, 64), 2, Counting(2, 64)},
                      Write{"id0_alone", {0}, 0, {}}, Write{"id5_alone", {5}, 5, {5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reports, RefusedWriteGivesMinusOneWithoutRetry) {
  const std::vector<uint8_t> data = Counting(0, 64);
  sim::fail_next_write(kReaderPath);
  EXPECT_EQ(hid_write(dev_, data.data(), data.size()), -1);
  EXPECT_EQ(hid_write(dev_, data.data(), data.size()), 64);
  sim::fail_writes(kReaderPath, true);
  EXPECT_EQ(hid_send_feature_report(dev_, data.data(), data.size()), -1);
  ASSERT_NE(hid_error(dev_), nullptr);
  EXPECT_STREQ(hid_error(dev_), L"kIOReturnError: general error");
}

// There is no report id to read in an empty buffer: nothing is sent and nothing is read.
TEST_F(Reports, EmptyWriteIsRefusedWithoutTouchingTheBuffer) {
  EXPECT_EQ(hid_write(dev_, nullptr, 0), -1);
  EXPECT_EQ(hid_send_feature_report(dev_, nullptr, 0), -1);
  EXPECT_EQ(hid_get_feature_report(dev_, nullptr, 0), -1);
  EXPECT_TRUE(sim::written(kReaderPath).empty());
}

TEST_F(Reports, FeatureReportIsReceivedFromTheFirstByteOn) {
  sim::answer_feature(kReaderPath, {3, 10, 20, 30});
  unsigned char buf[64] = {3};
  EXPECT_EQ(hid_get_feature_report(dev_, buf, sizeof buf), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{3, 10, 20, 30}));
}

TEST_F(Reports, InputReportsAreReadInOrderWithOnePostEach) {
  for (uint8_t tag = 1; tag <= 3; ++tag) sim::push_input(kReaderPath, Report(tag));
  unsigned char buf[64];
  for (uint8_t tag = 1; tag <= 3; ++tag) {
    ASSERT_EQ(hid_read_timeout(dev_, buf, sizeof buf, kReadLimitMs), 64);
    EXPECT_EQ(buf[0], tag);
  }
  // A report's post follows its queueing (after the queue's unlock), so a read may take the
  // last one an instant before its post is made.
  EXPECT_TRUE(WaitUntil([&] { return Posts() >= 3; }));
  EXPECT_EQ(Posts(), 3);
  hid_set_nonblocking(dev_, 1);
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), 0);
}

TEST_F(Reports, FortyReportsWhileNobodyReadsKeepTheNewest32) {
  for (int tag = 1; tag <= 40; ++tag)
    sim::push_input(kReaderPath, Report(static_cast<uint8_t>(tag)));
  ASSERT_TRUE(WaitUntil([&] { return Posts() == 40; })) << Posts() << " posts";
  hid_set_nonblocking(dev_, 1);
  unsigned char buf[64];
  for (int tag = 9; tag <= 40; ++tag) {
    ASSERT_EQ(hid_read(dev_, buf, sizeof buf), 64);
    EXPECT_EQ(buf[0], tag);
  }
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), 0);
}

}  // namespace

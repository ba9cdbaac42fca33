// The capped report queue and the notify posts, fed through the input-report callback.
#include <vector>

#include "bare_device.h"

namespace {

using ReportQueue = BareDevice;

struct Flood {
  int arrivals;    // reports that arrive while nobody reads
  int first_kept;  // tag of the oldest report still queued
};

void PrintTo(const Flood& f, std::ostream* os) {
  *os << f.arrivals << " arrivals, first kept " << f.first_kept;
}

class ReportQueueFlood : public BareDevice, public ::testing::WithParamInterface<Flood> {};

// Every arrival posts once, even one that drops the oldest; the queue keeps the newest 32 and
// counts the ones it dropped, a count that reading it resets.
TEST_P(ReportQueueFlood, KeepsTheNewestInOrderAndPostsOncePerArrival) {
  const Flood flood = GetParam();
  for (int tag = 1; tag <= flood.arrivals; ++tag) Arrive(Report(static_cast<uint8_t>(tag)));
  EXPECT_EQ(Posts(), flood.arrivals);
  EXPECT_EQ(hid_take_dropped_count(dev_), static_cast<size_t>(flood.first_kept - 1));
  EXPECT_EQ(hid_take_dropped_count(dev_), 0u);

  hid_set_nonblocking(dev_, 1);
  unsigned char buf[64];
  for (int tag = flood.first_kept; tag <= flood.arrivals; ++tag) {
    ASSERT_EQ(hid_read(dev_, buf, sizeof buf), 64) << "report " << tag;
    EXPECT_EQ(buf[0], tag);
  }
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), 0);
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), 0);
  EXPECT_EQ(hid_take_dropped_count(dev_), 0u) << "reads drop nothing";
}

// The count runs on across reads until it is taken: a second run of drops adds to the first.
TEST_F(ReportQueue, DropsAreCountedUntilTaken) {
  for (int tag = 1; tag <= 35; ++tag) Arrive(Report(static_cast<uint8_t>(tag)));
  unsigned char buf[64];
  ASSERT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 64);
  Arrive(Report(36));  // fills the queue again: no drop
  Arrive(Report(37));
  EXPECT_EQ(hid_take_dropped_count(dev_), 4u);
  Arrive(Report(38));
  EXPECT_EQ(hid_take_dropped_count(dev_), 1u);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ReportQueueFlood,
                         ::testing::Values(Flood{1, 1}, Flood{32, 1}, Flood{33, 2}, Flood{40, 9}),
                         [](const ::testing::TestParamInfo<Flood>& info) {
                           return std::to_string(info.param.arrivals) + "Arrivals";
                         });

TEST_F(ReportQueue, ThirtyThirdArrivalDropsTheOldestBeforeTheLockIsReleased) {
  for (int tag = 1; tag <= 32; ++tag) Arrive(Report(static_cast<uint8_t>(tag)));
  ASSERT_EQ(dev_->report_queue->data[0], 1);
  Arrive(Report(33));
  int queued = 0;
  for (queued_report* r = dev_->report_queue; r != nullptr; r = r->next) ++queued;
  EXPECT_EQ(queued, 32);
  EXPECT_EQ(dev_->report_queue->data[0], 2);
  EXPECT_EQ(Posts(), 33);
}

TEST_F(ReportQueue, ReadCutsAReportToTheBufferAndLosesTheRest) {
  std::vector<uint8_t> first(64);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  Arrive(first);
  Arrive(Report(0xAB));

  // Only the 10 bytes the caller offers are written.
  std::vector<uint8_t> buf(64, 0xEE);
  ASSERT_EQ(hid_read_timeout(dev_, buf.data(), 10, 0), 10);
  std::vector<uint8_t> expected(first.begin(), first.begin() + 10);
  expected.resize(64, 0xEE);
  EXPECT_EQ(buf, expected);

  // The other 54 bytes are gone: the next read is the next report.
  ASSERT_EQ(hid_read_timeout(dev_, buf.data(), buf.size(), 0), 64);
  EXPECT_EQ(buf, Report(0xAB));
  EXPECT_EQ(hid_take_cut_count(dev_), 1u) << "the long one, not the one that fitted";
  EXPECT_EQ(hid_take_cut_count(dev_), 0u);
  EXPECT_EQ(hid_read_timeout(dev_, buf.data(), buf.size(), 0), 0);
}

TEST_F(ReportQueue, ShortReportFillsOnlyItsLength) {
  Arrive({1, 2, 3});
  unsigned char buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 9, 9}));
}

TEST_F(ReportQueue, ReturnDataWithoutDestinationOnlyDiscardsTheHead) {
  Arrive(Report(1));
  Arrive(Report(2));
  pthread_mutex_lock(&dev_->queue_mutex);
  EXPECT_EQ(return_data(dev_, nullptr, 0), 0);
  pthread_mutex_unlock(&dev_->queue_mutex);
  unsigned char buf[64];
  ASSERT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 64);
  EXPECT_EQ(buf[0], 2);
}

TEST_F(ReportQueue, EmptyReportIsNotQueuedAndPostsNothing) {
  Arrive({});
  EXPECT_EQ(dev_->report_queue, nullptr);
  EXPECT_EQ(Posts(), 0);
}

TEST_F(ReportQueue, WithoutSemaphoreReportsAreStillQueued) {
  dev_->notify_sem = nullptr;
  Arrive(Report(7));
  EXPECT_EQ(Posts(), 0);
  unsigned char buf[64];
  ASSERT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 64);
  EXPECT_EQ(buf[0], 7);
}

}  // namespace

// The report queue, the notify posts and the three read modes, on a bare record with no node and
// no device thread: the test plays the device thread through queue_report and the flags.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <time.h>

#include <vector>

#include "hid/linux/backend.h"
#include "tests/linux/failing_alloc.h"
#include "tests/linux/reader_thread.h"

namespace {

// Each test gets its own record and semaphore, so post counts start at zero and no queued report
// or flag carries over from an earlier test.
class ReadsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sem_init(&sem_, 0, 0), 0);
    dev_ = hid_linux::new_device(&sem_);
    ASSERT_NE(dev_, nullptr);
  }
  // GoogleTest runs this even when SetUp failed an assertion, so dev_ may still be null here. The
  // record goes first because it was created with the semaphore's address.
  void TearDown() override {
    hid_linux::free_device(dev_);
    sem_destroy(&sem_);
  }
  // Runs on the calling thread, so the report is queued and posted by the time this returns; tests
  // can check Posts() or poll without waiting.
  void Queue(std::vector<uint8_t> report) {
    hid_linux::queue_report(dev_, report.data(), report.size());
  }
  // What the device thread does as it ends after a removal.
  void Remove() {
    // Both flags are set before the call: with disconnected set, the end of the thread posts and
    // wakes a sleeping reader; with stopping alone it posts nothing.
    dev_->disconnected = true;
    dev_->stopping = true;
    hid_linux::end_of_device_thread(dev_);
  }
  // Looks at the semaphore without taking from it, so the value is the running total of posts,
  // whatever has been read. It starts at -1 so that a failed query cannot pass for a count.
  int Posts() {
    int value = -1;
    sem_getvalue(&sem_, &value);
    return value;
  }
  sem_t sem_;
  hid_device* dev_ = nullptr;
};

// The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1000 -
// 800 = 200 ms.
double MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1e3 + (now.tv_nsec - start.tv_nsec) / 1e6;
}

TEST_F(ReadsTest, KeepsTheNewest32ReportsAndPostsForEveryOne) {
  // Forty reports into a queue of 32 push out the eight oldest, 1 to 8, so reading starts at 9.
  // Their posts remain, so a consumer can be posted more often than it finds reports.
  for (int i = 1; i <= 40; ++i) Queue({static_cast<uint8_t>(i), 0xEE});
  EXPECT_EQ(Posts(), 40);
  EXPECT_EQ(hid_take_dropped_count(dev_), 8u);
  EXPECT_EQ(hid_take_dropped_count(dev_), 0u) << "taking the count resets it";
  unsigned char buffer[8];
  for (int expected = 9; expected <= 40; ++expected) {
    ASSERT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 2);
    EXPECT_EQ(buffer[0], expected);
  }
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 0);
  Queue({41});
  EXPECT_EQ(hid_take_dropped_count(dev_), 0u) << "a queue with room drops nothing";
}

// A report that cannot be copied or queued is lost with no post; the queue goes on as before.
TEST_F(ReadsTest, DropsAReportWithoutAPostWhenMemoryRunsOut) {
  for (int i = 1; i <= 40; ++i) {
    const uint8_t report[2] = {static_cast<uint8_t>(i), 0xEE};
    // The same report is tried with allocations failing. A failed try must leave the count at i -
    // 1, and the one that goes through raises it to i.
    failing_alloc::ForEachFailure(
        [&] {
          hid_linux::queue_report(dev_, report, sizeof report);
          return 0;
        },
        [&](int, bool failed) { EXPECT_EQ(Posts(), failed ? i - 1 : i) << "report " << i; });
  }
  unsigned char buffer[8];
  // The same 9 to 40 as without failures: the failed tries left neither a gap nor a second copy,
  // even once the queue was full.
  for (int expected = 9; expected <= 40; ++expected) {
    ASSERT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 2);
    EXPECT_EQ(buffer[0], expected);
  }
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 0);
}

TEST(NewDevice, GivesNullWhenMemoryRunsOut) {
  failing_alloc::ForEachFailure([] { return hid_linux::new_device(nullptr); },
                                [](hid_device* dev, bool failed) {
                                  EXPECT_EQ(dev == nullptr, failed);
                                  // The failed rounds pass null here, so free_device has to accept
                                  // it.
                                  hid_linux::free_device(dev);
                                });
}

TEST_F(ReadsTest, CutsALongReportToTheBufferAndDropsTheRest) {
  std::vector<uint8_t> long_report(64);
  // Each byte equals its index, so buffer[9] must be 9, and an overrun would put 10 into
  // buffer[10].
  for (size_t i = 0; i < long_report.size(); ++i) long_report[i] = static_cast<uint8_t>(i);
  Queue(long_report);
  Queue({0x77});
  unsigned char buffer[64] = {};
  ASSERT_EQ(hid_read_timeout(dev_, buffer, 10, 0), 10);
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(buffer[10], 0) << "the read wrote past the length it was given";
  ASSERT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 1);
  EXPECT_EQ(buffer[0], 0x77);
  EXPECT_EQ(hid_take_cut_count(dev_), 1u) << "the long one, not the one that fitted";
  EXPECT_EQ(hid_take_cut_count(dev_), 0u);
}

// A numbered descriptor gives input reports to some collections only; one without ids gives
// every report of the node to its collection.
TEST_F(ReadsTest, ACollectionHasInputReportsWhenTheDescriptorGivesItSome) {
  EXPECT_EQ(hid_has_input_reports(dev_), 1) << "no descriptor read: the backend cannot tell";
  dev_->layout.collections.resize(2);
  dev_->layout.uses_report_ids = true;
  // Input report 3 belongs to collection 0, which leaves collection 1 with none until the ids are
  // switched off below.
  dev_->layout.input_owner[3] = 0;
  dev_->collection = 0;
  EXPECT_EQ(hid_has_input_reports(dev_), 1);
  dev_->collection = 1;
  EXPECT_EQ(hid_has_input_reports(dev_), 0);
  dev_->layout.uses_report_ids = false;
  EXPECT_EQ(hid_has_input_reports(dev_), 1);
}

TEST_F(ReadsTest, PollingReadsReturnZeroAtOnceOnAnEmptyQueue) {
  unsigned char buffer[4];
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 0);
  // Only -1 means wait without end; other negative times poll just as 0 does.
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, -2), 0);
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, -1000), 0);
  EXPECT_EQ(hid_set_nonblocking(dev_, 1), 0);
  EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), 0);
}

TEST_F(ReadsTest, TimedReadReturnsZeroOnceItsDeadlinePasses) {
  unsigned char buffer[4];
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 50), 0);
  EXPECT_GE(MillisecondsSince(start), 50.0);
}

TEST_F(ReadsTest, WaitingReadsTakeAReportQueuedMeanwhile) {
  // One wait without a deadline and one whose deadline is too far off to end it first.
  for (int milliseconds : {-1, 60000}) {
    unsigned char buffer[4] = {};
    int result = 0;
    test_threads::ReaderThread reader(
        [&] { result = hid_read_timeout(dev_, buffer, sizeof buffer, milliseconds); });
    ASSERT_TRUE(reader.WaitUntilAsleep());
    Queue({0x42, 0x43});
    // The join comes before the checks because the other thread writes result and buffer.
    reader.Join();
    EXPECT_EQ(result, 2) << milliseconds;
    EXPECT_EQ(buffer[0], 0x42) << milliseconds;
  }
}

TEST_F(ReadsTest, BlockingReadIsEndedByRemoval) {
  unsigned char buffer[4];
  int result = 0;
  test_threads::ReaderThread reader([&] { result = hid_read(dev_, buffer, sizeof buffer); });
  ASSERT_TRUE(reader.WaitUntilAsleep());
  Remove();
  reader.Join();
  EXPECT_EQ(result, -1);
}

TEST_F(ReadsTest, QueuedReportsOutliveTheRemovalThenReadsFail) {
  Queue({1});
  Queue({2});
  Remove();
  unsigned char buffer[4];
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 0), 1);
  EXPECT_EQ(buffer[0], 1);
  // An endless wait must still return at once while a report is queued, even after the removal.
  EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, -1), 1);
  EXPECT_EQ(buffer[0], 2);
  for (int milliseconds : {0, -1, 100})
    EXPECT_EQ(hid_read_timeout(dev_, buffer, 4, milliseconds), -1);
  EXPECT_EQ(Posts(), 3) << "one post per report, and one for the removal";
}

// The device thread's end after hid_close asked for it: no removal, nothing to wake a consumer for.
TEST_F(ReadsTest, EndWithoutRemovalPostsNothing) {
  Queue({1});
  // disconnected stays false, so the single post counted below is the queued report's.
  dev_->stopping = true;
  hid_linux::end_of_device_thread(dev_);
  EXPECT_EQ(Posts(), 1);
}

struct DeadlineCase {
  time_t sec;
  long nsec;
  int milliseconds;
  time_t want_sec;
  long want_nsec;
};

TEST(DeadlineAfter, AddsMillisecondsAndCarriesIntoSeconds) {
  // In the first case 1500 ms is 1 s and 500000000 ns; the nanoseconds add up to 1499999000, so
  // one second carries, giving 12 s and 499999000 ns. The last case adds the largest 32-bit int,
  // 2147483 s and 647 ms, which would overflow if turned into nanoseconds in an int.
  const DeadlineCase cases[] = {
      {10, 999999000, 1500, 12, 499999000},  // carries one second
      {10, 0, 1, 10, 1000000},
      {10, 999000000, 1000, 11, 999000000},  // whole seconds only
      {0, 500000000, 500, 1, 0},             // exactly one second of nanoseconds carries
      {5, 123, 2147483647, 5 + 2147483, 647000123},
  };
  for (const DeadlineCase& c : cases) {
    timespec now{};
    now.tv_sec = c.sec;
    now.tv_nsec = c.nsec;
    timespec deadline = hid_linux::deadline_after(now, c.milliseconds);
    EXPECT_EQ(deadline.tv_sec, c.want_sec) << c.sec << "s " << c.nsec << "ns +" << c.milliseconds;
    EXPECT_EQ(deadline.tv_nsec, c.want_nsec) << c.sec << "s " << c.nsec << "ns +" << c.milliseconds;
  }
}

}  // namespace

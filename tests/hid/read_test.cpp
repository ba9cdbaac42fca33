// The read modes on an empty queue, the waits and what ends them, and the deadline arithmetic.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bare_device.h"

namespace {

using Reads = BareDevice;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Long enough that a wait still running at the end is a wait that was never woken.
constexpr auto kGenerous = std::chrono::seconds(10);

TEST_F(Reads, PollsOnAnEmptyQueueReturnZeroAtOnce) {
  unsigned char buf[64];
  hid_set_nonblocking(dev_, 1);
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), 0);
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 0);
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, -2), 0);
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, -1000), 0);
}

TEST_F(Reads, TimedReadReturnsZeroOnceTheDeadlinePasses) {
  unsigned char buf[64];
  const auto start = steady_clock::now();
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 50), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

// Blocks in `read` on another thread, then lets `wake` act; returns what the read gave.
template <typename Read, typename Wake>
int ReadWokenBy(Read read, Wake wake) {
  std::promise<void> started;
  auto result = std::async(std::launch::async, [&] {
    started.set_value();
    return read();
  });
  started.get_future().wait();
  // Not needed for correctness (the read must return the same either way), only to make it
  // likely that the read is already waiting when the wake-up comes.
  std::this_thread::sleep_for(milliseconds(20));
  wake();
  EXPECT_EQ(result.wait_for(kGenerous), std::future_status::ready) << "read never woke";
  return result.get();
}

TEST_F(Reads, BlockingReadIsWokenByAnArrivingReport) {
  unsigned char buf[64] = {};
  ASSERT_EQ(dev_->blocking, 1);
  EXPECT_EQ(
      ReadWokenBy([&] { return hid_read(dev_, buf, sizeof buf); }, [&] { Arrive(Report(5)); }), 64);
  EXPECT_EQ(buf[0], 5);
}

TEST_F(Reads, TimedReadIsWokenByAnArrivingReport) {
  unsigned char buf[64] = {};
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(kGenerous).count()) * 2;
  EXPECT_EQ(ReadWokenBy([&] { return hid_read_timeout(dev_, buf, sizeof buf, timeout_ms); },
                        [&] { Arrive(Report(6)); }),
            64);
  EXPECT_EQ(buf[0], 6);
}

TEST_F(Reads, BlockingAndTimedReadsAreWokenByTheEndOfTheDeviceThread) {
  unsigned char buf[64];
  EXPECT_EQ(ReadWokenBy([&] { return hid_read_timeout(dev_, buf, sizeof buf, -1); },
                        [&] { EndThread(); }),
            -1);
  dev_->stopping = 0;
  EXPECT_EQ(ReadWokenBy([&] { return hid_read_timeout(dev_, buf, sizeof buf, 100000); },
                        [&] { EndThread(); }),
            -1);
}

// Once the device ends, what is queued still comes out first, in every mode.
TEST_F(Reads, QueuedReportsAreDeliveredBeforeTheEndIsReported) {
  Arrive(Report(1));
  Arrive(Report(2));
  Arrive(Report(3));
  dev_->disconnected = 1;
  EndThread();
  unsigned char buf[64];
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, -1), 64);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 50), 64);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, 0), 64);
  EXPECT_EQ(buf[0], 3);
  for (int ms : {-1, 50, 0, -2}) EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, ms), -1) << ms;
}

// A report and the end arriving together while a read waits: the report wins. The test holds
// the queue lock until the wait has begun, so the waker cannot act any earlier.
TEST_F(Reads, WaitWokenWithAReportQueuedReturnsItEvenIfTheDeviceEnded) {
  const struct timespec deadline = read_deadline(hid_clock_now(), 100000);
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "cond_timedwait" : "cond_wait");
    dev_->disconnected = 0;
    pthread_mutex_lock(&dev_->queue_mutex);
    std::thread waker([&] {
      dev_->disconnected = 1;
      Arrive(Report(8));  // takes the lock: only once the wait below has released it
    });
    EXPECT_EQ(timed ? cond_timedwait(dev_, &deadline) : cond_wait(dev_), 0);
    unsigned char buf[64] = {};
    EXPECT_EQ(dev_->report_queue != nullptr ? return_data(dev_, buf, sizeof buf) : -1, 64);
    EXPECT_EQ(buf[0], 8);
    pthread_mutex_unlock(&dev_->queue_mutex);
    waker.join();
  }
}

TEST_F(Reads, SetNonblockingSelectsTheModeOfHidRead) {
  EXPECT_EQ(hid_set_nonblocking(dev_, 1), 0);
  EXPECT_EQ(dev_->blocking, 0);
  EXPECT_EQ(hid_set_nonblocking(dev_, 0), 0);
  EXPECT_EQ(dev_->blocking, 1);
  EXPECT_EQ(hid_set_nonblocking(dev_, 7), 0);
  EXPECT_EQ(dev_->blocking, 0);
}

struct Deadline {
  time_t now_s;
  long now_ns;
  int ms;
  time_t want_s;
  long want_ns;
};

void PrintTo(const Deadline& d, std::ostream* os) {
  *os << d.now_s << " s " << d.now_ns << " ns + " << d.ms << " ms";
}

class ReadDeadline : public ::testing::TestWithParam<Deadline> {};

TEST_P(ReadDeadline, AddsWholeSecondsAndCarriesTheNanoseconds) {
  const Deadline d = GetParam();
  const struct timespec now = {d.now_s, d.now_ns};
  const struct timespec got = read_deadline(now, d.ms);
  EXPECT_EQ(got.tv_sec, d.want_s);
  EXPECT_EQ(got.tv_nsec, d.want_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDeadline,
    ::testing::Values(Deadline{10, 999999000, 1500, 12, 499999000},  // carry past a second
                      Deadline{10, 500000000, 500, 11, 0},           // exactly one second: carried
                      Deadline{10, 499999999, 500, 10, 999999999},   // just short of it
                      Deadline{0, 0, 1, 0, 1000000}, Deadline{7, 123, 3000, 10, 123},
                      Deadline{1, 999999999, 999, 2, 998999999}),
    [](const ::testing::TestParamInfo<Deadline>& info) {
      const Deadline& d = info.param;
      return std::to_string(d.now_s) + "s" + std::to_string(d.now_ns) + "ns_Plus" +
             std::to_string(d.ms) + "ms";
    });

}  // namespace

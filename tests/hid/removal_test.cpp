// A collection that goes away while its handle is open.
#include <future>

#include "backend.h"
#include "sim_fixture.h"

namespace {

using Removal = OpenReader;

TEST_F(Removal, QueuedReportsComeFirstThenReadsAndWritesFail) {
  sim::push_input(kReaderPath, Report(1));
  sim::push_input(kReaderPath, Report(2));
  ASSERT_TRUE(WaitUntil([&] { return Posts() == 2; }));
  sim::unplug(kReaderPath);

  unsigned char buf[64];
  ASSERT_EQ(hid_read(dev_, buf, sizeof buf), 64);
  EXPECT_EQ(buf[0], 1);
  ASSERT_EQ(hid_read(dev_, buf, sizeof buf), 64);
  EXPECT_EQ(buf[0], 2);
  // Blocking: returns once the removal has reached the device thread.
  EXPECT_EQ(hid_read(dev_, buf, sizeof buf), -1);
  for (int ms : {0, 50, -2}) EXPECT_EQ(hid_read_timeout(dev_, buf, sizeof buf, ms), -1) << ms;

  const std::vector<uint8_t> out = Report(0, 64);
  EXPECT_EQ(hid_write(dev_, out.data(), out.size()), -1);
  EXPECT_EQ(hid_send_feature_report(dev_, out.data(), out.size()), -1);
  buf[0] = 1;
  EXPECT_EQ(hid_get_feature_report(dev_, buf, sizeof buf), -1);
  // One post for each report and one for the removal, which wakes a consumer that reads only
  // when woken; it comes from the device thread, maybe after the reads above.
  EXPECT_TRUE(WaitUntil([&] { return Posts() == 3; })) << Posts() << " posts";

  Close();
  EXPECT_EQ(Posts(), 3);
}

TEST_F(Removal, BlockedReadIsWokenByTheRemoval) {
  unsigned char buf[64];
  auto read = std::async(std::launch::async, [&] { return hid_read(dev_, buf, sizeof buf); });
  sim::unplug(kReaderPath);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get(), -1);
  Close();
}

// The vanished device is not closed, but still unscheduled from the device thread's run loop
// before that thread ends; the thread is joined and everything released (the fixture checks
// that nothing is left).
TEST_F(Removal, CloseAfterRemovalSkipsThePlatformCloseButStillUnschedules) {
  sim::unplug(kReaderPath);
  ASSERT_TRUE(WaitUntil([&] { return dev_->disconnected.load() == 1; }));
  Close();
  EXPECT_EQ(spy_device_closes(), 0);
  EXPECT_EQ(spy_device_unschedules(), 1);
}

TEST_F(Removal, CloseWithoutRemovalUnschedulesAndClosesOnce) {
  Close();
  EXPECT_EQ(spy_device_closes(), 1);
  EXPECT_EQ(spy_device_unschedules(), 1);
  EXPECT_EQ(Posts(), 0) << "a close posts nothing";
}

// The removal may reach the device thread before, during or after the close: each way completes
// and leaves nothing behind.
TEST_F(Removal, CloseRacingTheRemovalCompletes) {
  sim::push_input(kReaderPath, Report(1));
  sim::unplug(kReaderPath);
  Close();
  EXPECT_LE(spy_device_closes(), 1);
}

using OpenRemoval = SimHid;

// Gone right after the platform open, before the device thread has scheduled the device: the
// platform reports a removal only to a callback registered before it, so the handle learns of it
// only because its removal callback came before the open.
TEST_F(OpenRemoval, RemovalRightAfterThePlatformOpenReachesTheHandle) {
  sim::plug(Reader());
  spy_after_open([] { sim::unplug(kReaderPath); });
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  unsigned char buf[64];
  EXPECT_EQ(hid_read_timeout(dev, buf, sizeof buf, kReadLimitMs), -1);
  EXPECT_EQ(dev->disconnected.load(), 1);
  hid_set_nonblocking(dev, 1);
  EXPECT_EQ(hid_read(dev, buf, sizeof buf), -1);
  hid_close(dev);
  EXPECT_EQ(spy_device_closes(), 0);
  EXPECT_EQ(spy_device_unschedules(), 1);
}

}  // namespace

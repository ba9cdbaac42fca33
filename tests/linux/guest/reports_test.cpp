// Input, output and feature reports through the kernel: the read modes, the notify posts and
// the cap, routing between the collections of one node, writes seen as UHID_OUTPUT, feature
// reports answered through GET_REPORT and SET_REPORT, and unplugging through UHID_DESTROY.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "guest_fixture.h"
#include "tests/linux/reader_thread.h"

namespace {

using ReportsTest = GuestTest;

double MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1e3 + (now.tv_nsec - start.tv_nsec) / 1e6;
}

std::vector<uint8_t> Read(hid_device* dev, size_t length, int milliseconds) {
  std::vector<uint8_t> buffer(length);
  int n = hid_read_timeout(dev, buffer.data(), buffer.size(), milliseconds);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

size_t CountEntries(const char* dir_path) {
  size_t count = 0;
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST_F(ReportsTest, ReadsInEveryMode) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle dev(hid_open_path_notify(reader.path(0).c_str(), &sem_));
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 0), 0);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 50), 0);
  EXPECT_GE(MillisecondsSince(start), 50.0);

  // Blocking: the read sleeps until the device sends.
  int result = 0;
  test_threads::ReaderThread blocked([&] { result = hid_read(dev.get(), buffer, sizeof buffer); });
  ASSERT_TRUE(blocked.WaitUntilAsleep());
  ASSERT_TRUE(reader.SendInput(Report(1, 10)));
  blocked.Join();
  EXPECT_EQ(result, 64);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 10);

  // Timed: a report within the time is returned.
  ASSERT_TRUE(reader.SendInput(Report(1, 20)));
  EXPECT_EQ(Read(dev.get(), 64, 10000), Report(1, 20));

  // Non-blocking after the post: the report is already queued.
  ASSERT_TRUE(reader.SendInput(Report(1, 30)));
  ASSERT_TRUE(WaitForPosts(&sem_, 3));
  EXPECT_EQ(hid_set_nonblocking(dev.get(), 1), 0);
  EXPECT_EQ(hid_read(dev.get(), buffer, 10), 10) << "cut to the buffer";
  EXPECT_EQ(buffer[1], 30);
  EXPECT_EQ(hid_read(dev.get(), buffer, sizeof buffer), 0) << "the rest of the report is gone";
}

TEST_F(ReportsTest, PostsForEveryReportAndKeepsTheNewest32) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle dev(hid_open_path_notify(reader.path(0).c_str(), &sem_));
  ASSERT_NE(dev, nullptr);
  for (int i = 1; i <= 40; ++i) ASSERT_TRUE(reader.SendInput(Report(1, static_cast<uint8_t>(i))));
  ASSERT_TRUE(WaitForPosts(&sem_, 40));
  EXPECT_EQ(PostsLeft(&sem_), 0);
  EXPECT_EQ(hid_take_dropped_count(dev.get()), 8u);
  for (int expected = 9; expected <= 40; ++expected) {
    std::vector<uint8_t> report = Read(dev.get(), 64, 0);
    ASSERT_EQ(report.size(), 64u);
    EXPECT_EQ(report[1], expected);
  }
  EXPECT_TRUE(Read(dev.get(), 64, 0).empty());
}

TEST_F(ReportsTest, GivesEachCollectionItsOwnReports) {
  UhidDevice& reader = Make(ReaderWithIds());
  sem_t keyboard_sem;
  ASSERT_EQ(sem_init(&keyboard_sem, 0, 0), 0);
  {
    Handle vendor(hid_open_path_notify(reader.path(0).c_str(), &sem_));
    Handle keyboard(hid_open_path_notify(reader.path(1).c_str(), &keyboard_sem));
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(keyboard, nullptr);
    const std::vector<uint8_t> key = {2, 0, 0x04, 0, 0, 0, 0, 0};
    ASSERT_TRUE(reader.SendInput(key));
    ASSERT_TRUE(reader.SendInput(Report(1, 7)));
    ASSERT_TRUE(reader.SendInput({3, 1, 2, 3, 4, 5, 6, 7}));  // feature id: nobody's input
    EXPECT_EQ(Read(vendor.get(), 64, 10000), Report(1, 7));
    EXPECT_EQ(Read(keyboard.get(), 64, 10000), key);
    EXPECT_TRUE(Read(vendor.get(), 64, 0).empty());
    EXPECT_TRUE(Read(keyboard.get(), 64, 0).empty());
    // Each its own report's post, which may land just after the read that took the report.
    EXPECT_TRUE(WaitForPosts(&sem_, 1));
    EXPECT_TRUE(WaitForPosts(&keyboard_sem, 1));
    EXPECT_EQ(PostsLeft(&sem_), 0);
    EXPECT_EQ(PostsLeft(&keyboard_sem), 0);
  }
  sem_destroy(&keyboard_sem);
}

TEST_F(ReportsTest, ReadsReportsOfADeviceWithoutIds) {
  UhidDevice& plain = Make(ReaderWithoutIds());
  Handle dev(hid_open_path_notify(plain.path(0).c_str(), &sem_));
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> report = Report(0x55, 1);  // no id: the first byte is data
  ASSERT_TRUE(plain.SendInput(report));
  EXPECT_EQ(Read(dev.get(), 256, 10000), report);
}

TEST_F(ReportsTest, WritesReachTheDeviceAsOutputReports) {
  UhidDevice& reader = Make(ReaderWithIds());
  UhidDevice& plain = Make(ReaderWithoutIds());
  Handle numbered(hid_open_path(reader.path(0).c_str()));
  Handle unnumbered(hid_open_path(plain.path(0).c_str()));
  ASSERT_NE(numbered, nullptr);
  ASSERT_NE(unnumbered, nullptr);
  std::vector<uint8_t> with_id = Report(1, 100);
  EXPECT_EQ(hid_write(numbered.get(), with_id.data(), with_id.size()), 64);
  // Report 0: the kernel hands the transport the whole buffer; on USB it leaves out the 0.
  std::vector<uint8_t> without_id = Report(0, 200, 65);
  EXPECT_EQ(hid_write(unnumbered.get(), without_id.data(), without_id.size()), 65);
  std::vector<UhidReport> seen = reader.WaitForOutputs(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, UHID_OUTPUT_REPORT);
  EXPECT_EQ(seen[0].data, with_id);
  seen = plain.WaitForOutputs(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, without_id);
}

TEST_F(ReportsTest, FeatureReportsGoThroughGetAndSetReport) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle dev(hid_open_path(reader.path(0).c_str()));
  ASSERT_NE(dev, nullptr);
  const std::vector<uint8_t> answer = {3, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  reader.AnswerGetReport(3, answer);
  unsigned char buffer[16] = {3};
  ASSERT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), 8);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), answer);
  std::vector<UhidReport> asked = reader.WaitForGetReports(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].number, 3);
  EXPECT_EQ(asked[0].type, UHID_FEATURE_REPORT);

  reader.AnswerGetReport(3, {}, 5);  // the device refuses
  buffer[0] = 3;
  EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, sizeof buffer), -1);

  const std::vector<uint8_t> setting = {3, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(hid_send_feature_report(dev.get(), setting.data(), setting.size()), 8);
  std::vector<UhidReport> set = reader.WaitForSetReports(1);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].number, 3);
  EXPECT_EQ(set[0].type, UHID_FEATURE_REPORT);
  EXPECT_EQ(set[0].data, setting);
}

TEST_F(ReportsTest, UnplugGivesQueuedReportsFirstThenFailures) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle dev(hid_open_path_notify(reader.path(0).c_str(), &sem_));
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(reader.SendInput(Report(1, 1)));
  ASSERT_TRUE(reader.SendInput(Report(1, 2)));
  ASSERT_TRUE(WaitForPosts(&sem_, 2));
  reader.Destroy();
  EXPECT_EQ(Read(dev.get(), 64, -1), Report(1, 1));
  EXPECT_EQ(Read(dev.get(), 64, -1), Report(1, 2));
  unsigned char buffer[64] = {1};
  EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, -1), -1);
  EXPECT_EQ(hid_read_timeout(dev.get(), buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(hid_write(dev.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(hid_send_feature_report(dev.get(), buffer, 8), -1);
  EXPECT_EQ(hid_get_feature_report(dev.get(), buffer, 8), -1);
  EXPECT_TRUE(WaitForPosts(&sem_, 1)) << "the removal posts once";
  EXPECT_EQ(PostsLeft(&sem_), 0);
}

TEST_F(ReportsTest, UnplugWakesABlockedRead) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle dev(hid_open_path(reader.path(0).c_str()));
  ASSERT_NE(dev, nullptr);
  int result = 0;
  unsigned char buffer[64];
  test_threads::ReaderThread blocked([&] { result = hid_read(dev.get(), buffer, sizeof buffer); });
  ASSERT_TRUE(blocked.WaitUntilAsleep());
  reader.Destroy();
  blocked.Join();
  EXPECT_EQ(result, -1);
}

// A joined thread can linger in /proc for a moment after pthread_join has returned.
bool WaitForTaskCount(size_t count) {
  for (int i = 0; i < 10000; ++i) {
    if (CountEntries("/proc/self/task") == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The reader without ids has no keyboard collection, which the console's keyboard handler would
// hold open itself; so UHID_OPEN and UHID_CLOSE here are the handle's own.
TEST_F(ReportsTest, CloseLeavesNoThreadNoDescriptorAndNoOpenNode) {
  UhidDevice& reader = Make(ReaderWithoutIds());
  size_t fds = CountEntries("/proc/self/fd");
  // A thread that an earlier test joined can stay listed for a moment after its join: start once
  // only this test's own are left, the main thread and the virtual device's ("." and ".." too).
  const size_t threads = 4;
  ASSERT_TRUE(WaitForTaskCount(threads)) << CountEntries("/proc/self/task") - 2 << " threads";
  for (int round = 0; round < 3; ++round) {
    hid_device* dev = hid_open_path_notify(reader.path(0).c_str(), &sem_);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(reader.WaitForOpenCount(1)) << reader.EventLog();
    EXPECT_EQ(CountEntries("/proc/self/task"), threads + 1) << "one device thread per handle";
    ASSERT_TRUE(reader.SendInput(Report(1, 9)));
    ASSERT_TRUE(WaitForPosts(&sem_, 1));
    hid_close(dev);  // with a report still queued
    EXPECT_TRUE(reader.WaitForOpenCount(0)) << reader.EventLog();
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_TRUE(WaitForTaskCount(threads));
  }
  hid_device* dev = hid_open_path(reader.path(0).c_str());
  ASSERT_NE(dev, nullptr);
  reader.Destroy();
  hid_close(dev);  // after the removal
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_TRUE(WaitForTaskCount(threads));
}

}  // namespace

// An open collection: exclusive opens, input reports and their posts, removal, output and feature
// reports, strings, and a close that leaves no handle.
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "win_fixture.h"

namespace {

using DeviceTest = WinHid;

std::vector<uint8_t> Report(uint8_t first, size_t size = 64) {
  std::vector<uint8_t> report(size, 0);
  report[0] = first;
  return report;
}

TEST_F(DeviceTest, OpensAreExclusiveAndTheSystemsKeyboardIsRefused) {
  sim::plug(KeyboardCollection());
  sim::plug(DataCollection());
  EXPECT_EQ(hid_open_path(kKeyboardPath.c_str()), nullptr);
  EXPECT_EQ(hid_open_path("\\\\?\\hid#nothing-here"), nullptr);
  hid_device* first = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(hid_open_path(kDataPath.c_str()), nullptr);
  // Enumeration opens for no access, which an exclusive open does not shut out.
  hid_device_info* list = hid_enumerate(0x0ACD, 0x3820);
  EXPECT_NE(list, nullptr);
  hid_free_enumeration(list);
  hid_close(first);
  hid_device* again = hid_open_path(kDataPath.c_str());
  EXPECT_NE(again, nullptr);
  hid_close(again);
  sim::refuse_open(kDataPath, true);
  EXPECT_EQ(hid_open_path(kDataPath.c_str()), nullptr);
}

// Windows hands out whole reports of the collection's length, report id 0 in front; the id byte
// of a collection without ids is no part of the report.
TEST_F(DeviceTest, ReportsArriveWholeAndPostOncePerReport) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::push_input(kDataPath, {0x11, 0x22, 0x33});
  sim::push_input(kDataPath, Report(0x44));
  unsigned char buffer[256];
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 10000), 64);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0}));
  EXPECT_EQ(hid_take_cut_count(dev), 0u);
  ASSERT_EQ(hid_read_timeout(dev, buffer, 2, 10000), 2);  // cut to the caller's buffer
  EXPECT_EQ(buffer[0], 0x44);
  EXPECT_EQ(hid_take_cut_count(dev), 1u);
  EXPECT_EQ(hid_take_cut_count(dev), 0u) << "taking the count resets it";
  EXPECT_EQ(hid_has_input_reports(dev), 1);
  EXPECT_EQ(Posts(), 2);
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 0), 0);
  hid_close(dev);
}

TEST_F(DeviceTest, AFullQueueDropsTheOldestAndStillPosts) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  // One at a time, each taken by the device thread (its post) before the next: the driver's own
  // ring of 32 would drop reports that come faster than the thread reads them.
  for (int i = 0; i < 40; ++i) {
    sim::push_input(kDataPath, Report(static_cast<uint8_t>(i)));
    ASSERT_EQ(sem_wait(&notify_), 0);
  }
  unsigned char buffer[64];
  std::vector<int> firsts;
  while (hid_read_timeout(dev, buffer, sizeof buffer, 0) > 0) firsts.push_back(buffer[0]);
  ASSERT_EQ(firsts.size(), 32u);
  EXPECT_EQ(firsts.front(), 8);
  EXPECT_EQ(firsts.back(), 39);
  EXPECT_EQ(hid_take_dropped_count(dev), 8u);
  EXPECT_EQ(hid_take_dropped_count(dev), 0u);  // taken, so counted afresh
  hid_close(dev);
}

TEST_F(DeviceTest, TimedAndBlockingReads) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[64];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  hid_set_nonblocking(dev, 1);
  EXPECT_EQ(hid_read(dev, buffer, sizeof buffer), 0);
  hid_set_nonblocking(dev, 0);
  std::thread later([] { sim::push_input(kDataPath, Report(0x5A)); });
  EXPECT_EQ(hid_read(dev, buffer, sizeof buffer), 64);
  EXPECT_EQ(buffer[0], 0x5A);
  later.join();
  hid_close(dev);
}

TEST_F(DeviceTest, RemovalDeliversNothingMoreAndFailsWhatFollows) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::push_input(kDataPath, Report(1));
  ASSERT_EQ(sem_wait(&notify_), 0);  // queued by the backend before the removal
  sim::unplug(kDataPath);
  // The removal's own post wakes a consumer that reads only when woken.
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 10;
  ASSERT_EQ(sem_timedwait(&notify_, &deadline), 0);
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 10000), 64);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, -1), -1);  // the failed read ends it
  EXPECT_EQ(hid_write(dev, Report(0).data(), 64), -1);
  wchar_t text[16];
  EXPECT_EQ(hid_get_product_string(dev, text, 16), -1);
  hid_close(dev);
}

TEST_F(DeviceTest, OutputReportsGoOutAsTheCollectionsLengthWithTheIdFirst) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> page(64, 0xAB);
  page[0] = 0;  // report 0: the 63 bytes after it
  EXPECT_EQ(hid_write(dev, page.data(), page.size()), 64);
  std::vector<uint8_t> full(65, 0xCD);
  full[0] = 0;
  EXPECT_EQ(hid_write(dev, full.data(), full.size()), 65);
  std::vector<uint8_t> longer(66, 0);
  longer[65] = 1;
  EXPECT_EQ(hid_write(dev, longer.data(), longer.size()), -1);  // data beyond a report
  EXPECT_EQ(hid_write(dev, page.data(), 0), -1);
  sim::fail_next_write(kDataPath);
  EXPECT_EQ(hid_write(dev, page.data(), page.size()), -1);
  std::vector<sim::Written> written = sim::written(kDataPath);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].type, 1);
  EXPECT_EQ(written[0].report_id, 0);
  std::vector<uint8_t> padded(page.begin() + 1, page.end());
  padded.push_back(0);  // padded to the collection's 64 bytes
  EXPECT_EQ(written[0].data, padded);
  EXPECT_EQ(written[1].data, std::vector<uint8_t>(full.begin() + 1, full.end()));
  hid_close(dev);
}

TEST_F(DeviceTest, FeatureReportsBothWays) {
  sim::Collection collection = DataCollection();
  collection.props["MaxFeatureReportSize"] = 8;
  sim::plug(collection);
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  const unsigned char out[] = {3, 1, 2};
  EXPECT_EQ(hid_send_feature_report(dev, out, sizeof out), 3);
  std::vector<sim::Written> written = sim::written(kDataPath);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].type, 2);
  EXPECT_EQ(written[0].report_id, 3);
  EXPECT_EQ(written[0].data, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
  sim::answer_feature(kDataPath, {7, 8, 9});
  unsigned char in[16] = {5};
  EXPECT_EQ(hid_get_feature_report(dev, in, sizeof in), 9);  // id and the 8 bytes of a report
  EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{5, 7, 8, 9}));
  EXPECT_EQ(hid_get_feature_report(dev, in, sizeof in), -1);  // no answer left
  hid_close(dev);
}

TEST_F(DeviceTest, StringsOfTheOpenCollection) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t text[64];
  ASSERT_EQ(hid_get_product_string(dev, text, 64), 0);
  EXPECT_STREQ(text, L"Augusta");
  ASSERT_EQ(hid_get_serial_number_string(dev, text, 4), 0);
  EXPECT_STREQ(text, L"SN0");
  ASSERT_EQ(hid_get_manufacturer_string(dev, text, 64), 0);
  EXPECT_STREQ(text, L"Orbelin Devices \u00e9\U0001D11E");
  text[0] = L'x';
  EXPECT_EQ(hid_get_product_string(dev, text, 0), 0);
  EXPECT_EQ(text[0], L'x');
  EXPECT_EQ(hid_error(dev), nullptr);  // nothing has failed yet
  EXPECT_EQ(hid_get_indexed_string(dev, 1, text, 64), -1);
  ASSERT_NE(hid_error(dev), nullptr);
  EXPECT_STREQ(hid_error(dev), L"A device attached to the system is not functioning. (error 31)");
  hid_close(dev);
}

}  // namespace

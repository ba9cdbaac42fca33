// Writes a reader does not take at once, collections whose reports are not 64 bytes, and the
// reasons hid_error gives for every kind of failure.
#include <chrono>
#include <thread>
#include <vector>

#include "backend.h"
#include "win_fixture.h"

namespace {

using WriteTest = WinHid;
using Clock = std::chrono::steady_clock;

// Bounds for the backend's write: one that a test waits out, and one that it must not reach.
constexpr int kShortBoundMs = 200;
constexpr int kLongBoundMs = 30000;

// Until the backend's write is pending on the collection.
void WaitForHeldWrite() {
  while (sim::win_held_writes(kDataPath) == 0) std::this_thread::yield();
}

std::vector<uint8_t> Page(uint8_t fill) {
  std::vector<uint8_t> page(64, fill);
  page[0] = 0;  // report 0
  return page;
}

// A reader that takes its output report late, but within the bound: the write waits for it.
TEST_F(WriteTest, AWriteTheReaderTakesLateSucceeds) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  sim::win_hold_writes(kDataPath, true);
  std::thread reader([] {
    WaitForHeldWrite();
    sim::win_hold_writes(kDataPath, false);
  });
  EXPECT_EQ(hid_write(dev, Page(0x11).data(), 64), 64);
  reader.join();
  std::vector<sim::Written> written = sim::written(kDataPath);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].data[0], 0x11);
  EXPECT_EQ(hid_error(dev), nullptr);
  hid_close(dev);
}

// A reader that never takes it: the write fails once the bound it was given has passed, is
// cancelled (the stand-in ends the process if the buffer or event went before the cancel
// completed), input keeps arriving meanwhile, and the handle stays usable and closes.
TEST_F(WriteTest, AWriteTheReaderNeverTakesFailsAfterTheBound) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::win_hold_writes(kDataPath, true);
  std::thread pusher([] { sim::push_input(kDataPath, {0x42}); });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(hid_win::write_bounded(dev, Page(0x22).data(), 64, kShortBoundMs), -1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortBoundMs));
  pusher.join();
  ASSERT_NE(hid_error(dev), nullptr);
  EXPECT_STREQ(hid_error(dev),
               L"This operation returned because the timeout period expired. (error 1460)");
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 10000), 64);
  EXPECT_EQ(buffer[0], 0x42);
  // The cancelled report never reaches the reader, even once it takes reports again.
  sim::win_hold_writes(kDataPath, false);
  EXPECT_TRUE(sim::written(kDataPath).empty());
  EXPECT_EQ(hid_write(dev, Page(0x33).data(), 64), 64);
  ASSERT_EQ(sim::written(kDataPath).size(), 1u);
  EXPECT_EQ(sim::written(kDataPath)[0].data[0], 0x33);
  hid_close(dev);
  hid_device* again = hid_open_path(kDataPath.c_str());  // the exclusive hold went with the close
  EXPECT_NE(again, nullptr);
  hid_close(again);
}

// A reader pulled out while its write is pending, or hid_cancel_writes meanwhile, ends the write
// at once with the reason of what ended it, not after the bound; after a cancel, later writes
// fail without waiting until hid_exit.
TEST_F(WriteTest, ARemovalOrACancelEndsAPendingWriteAtOnce) {
  struct Case {
    const char* name;
    void (*act)();
    const wchar_t* reason;
  };
  for (const Case& c : {
           Case{"unplugged", [] { sim::unplug(kDataPath); },
                L"The device is not connected. (error 1167)"},
           Case{"cancelled", [] { hid_cancel_writes(); },
                L"The I/O operation has been aborted because of either a thread exit or an "
                L"application request. (error 995)"},
       }) {
    sim::plug(DataCollection());
    hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
    ASSERT_NE(dev, nullptr) << c.name;
    sim::win_hold_writes(kDataPath, true);
    std::thread act([&c] {
      WaitForHeldWrite();
      c.act();
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(hid_win::write_bounded(dev, Page(0x55).data(), 64, kLongBoundMs), -1) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongBoundMs / 2)) << c.name;
    act.join();
    EXPECT_STREQ(hid_error(dev), c.reason) << c.name;
    EXPECT_TRUE(sim::written(kDataPath).empty()) << c.name;
    hid_close(dev);
    sim::unplug(kDataPath);
  }
  // Still cancelled: the next write gives up before anything is sent, until hid_exit.
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(hid_write(dev, Page(0x66).data(), 64), -1);
  EXPECT_TRUE(sim::written(kDataPath).empty());
  hid_exit();
  EXPECT_EQ(hid_write(dev, Page(0x66).data(), 64), 64);
  EXPECT_EQ(sim::written(kDataPath).size(), 1u);
  hid_close(dev);
}

// Windows takes only whole reports of the collection's length. A 64-byte page to a collection of
// 8-byte output reports goes out cut when what is cut is zeros (what the other platforms send
// whole); data beyond the report cannot be sent, and the reason says so.
TEST_F(WriteTest, ReportsShorterThanAPageGoOutCutWhenOnlyZerosAreCut) {
  sim::Collection collection = DataCollection();
  collection.props["MaxOutputReportSize"] = 8;
  sim::plug(collection);
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> page(64, 0);
  for (uint8_t i = 1; i <= 8; ++i) page[i] = i;
  EXPECT_EQ(hid_write(dev, page.data(), page.size()), 64);
  page[20] = 0xEE;
  EXPECT_EQ(hid_write(dev, page.data(), page.size()), -1);
  ASSERT_NE(hid_error(dev), nullptr);
  EXPECT_STREQ(hid_error(dev),
               L"The supplied user buffer is not valid for the requested operation. (error 1784)");
  std::vector<sim::Written> written = sim::written(kDataPath);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  hid_close(dev);
}

// A collection whose reports carry an id: the id is the report's own first byte both ways.
TEST_F(WriteTest, NumberedReportsKeepTheirIdBothWays) {
  sim::Collection collection = DataCollection();
  collection.props["ReportID"] = 5;
  collection.props["MaxInputReportSize"] = 9;
  collection.props["MaxOutputReportSize"] = 9;
  sim::plug(collection);
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::push_input(kDataPath, {5, 0xA1, 0xA2});
  unsigned char buffer[64];
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 10000), 9);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{5, 0xA1, 0xA2, 0}));
  const unsigned char numbered[] = {5, 1, 2};
  EXPECT_EQ(hid_write(dev, numbered, sizeof numbered), 3);
  const unsigned char unnumbered[] = {0, 1, 2};
  EXPECT_EQ(hid_write(dev, unnumbered, sizeof unnumbered), -1);
  EXPECT_STREQ(hid_error(dev), L"The parameter is incorrect. (error 87)");
  std::vector<sim::Written> written = sim::written(kDataPath);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].report_id, 5);
  EXPECT_EQ(written[0].data, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
  hid_close(dev);
}

// A collection without input reports (an output-only interface) opens without a read that would
// fail at once and be taken for its removal.
TEST_F(WriteTest, ACollectionWithoutInputReportsStaysOpen) {
  sim::Collection collection = DataCollection();
  collection.props["MaxInputReportSize"] = 0;
  sim::plug(collection);
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 100), 0);
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(hid_has_input_reports(dev), 0);
  EXPECT_EQ(hid_write(dev, Page(0x44).data(), 64), 64);
  hid_close(dev);
}

// The reasons of failed opens, for the thread that made them.
TEST_F(WriteTest, FailedOpensSayWhy) {
  sim::plug(KeyboardCollection());
  sim::plug(DataCollection());
  std::thread fresh([] { EXPECT_EQ(hid_error(nullptr), nullptr); });  // nothing failed there
  fresh.join();
  struct Case {
    std::string path;
    const wchar_t* reason;
    hid_reason_kind kind;
  };
  hid_device* held = hid_open_path(kDataPath.c_str());
  ASSERT_NE(held, nullptr);
  for (const Case& c : {
           Case{"\\\\?\\hid#gone", L"The system cannot find the file specified. (error 2)",
                HID_REASON_GONE},
           Case{kKeyboardPath, L"Access is denied. (error 5)", HID_REASON_DENIED},
           Case{kDataPath,
                L"The process cannot access the file because it is being used by "
                L"another process. (error 32)",
                HID_REASON_IN_USE},
       }) {
    EXPECT_EQ(hid_open_path(c.path.c_str()), nullptr) << c.path;
    ASSERT_NE(hid_error(nullptr), nullptr) << c.path;
    EXPECT_STREQ(hid_error(nullptr), c.reason) << c.path;
    EXPECT_EQ(hid_error_kind(nullptr), c.kind) << c.path;
  }
  hid_close(held);
}

// The reasons of failed operations on a handle: a write the reader refuses, and everything after
// a removal.
TEST_F(WriteTest, FailedOperationsSayWhy) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::fail_next_write(kDataPath);
  EXPECT_EQ(hid_write(dev, Page(1).data(), 64), -1);
  EXPECT_STREQ(hid_error(dev), L"A device attached to the system is not functioning. (error 31)");
  sim::unplug(kDataPath);
  ASSERT_EQ(sem_wait(&notify_), 0);  // the removal's post
  const wchar_t* gone = L"The device is not connected. (error 1167)";
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, -1), -1);
  EXPECT_STREQ(hid_error(dev), gone);
  EXPECT_EQ(hid_write(dev, Page(1).data(), 64), -1);
  EXPECT_STREQ(hid_error(dev), gone);
  EXPECT_EQ(hid_send_feature_report(dev, Page(1).data(), 8), -1);
  EXPECT_STREQ(hid_error(dev), gone);
  hid_close(dev);
}

}  // namespace

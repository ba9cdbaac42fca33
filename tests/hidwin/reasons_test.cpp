// The store of failure reasons: only the opener's failures are kept, the text hid_error hands out
// is the caller's own, and an open by ids that finds nothing replaces an older reason.
#include <wchar.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "win_fixture.h"

namespace {

using Reasons = WinHid;

const wchar_t* const kRefused = L"A device attached to the system is not functioning. (error 31)";
const wchar_t* const kGone = L"The device is not connected. (error 1167)";

// Another thread fails its reads once the reader is unplugged, again and again, while the opener
// asks for its reason: the opener's reason stays its own write's, and the text it holds stays
// readable. Under ThreadSanitizer this is also the check that nothing here races.
TEST_F(Reasons, ReadsFailingOnAnotherThreadLeaveTheOpenersReason) {
  sim::plug(DataCollection());
  hid_device* dev = hid_open_path_notify(kDataPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  sim::fail_next_write(kDataPath);
  unsigned char report[64] = {};
  ASSERT_EQ(hid_write(dev, report, sizeof report), -1);
  const wchar_t* held = hid_error(dev);
  ASSERT_NE(held, nullptr);
  ASSERT_STREQ(held, kRefused);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    unsigned char buffer[64];
    while (!stop) {
      if (hid_read_timeout(dev, buffer, sizeof buffer, -1) < 0) ++failures;
    }
  });
  sim::unplug(kDataPath);  // the device thread's read fails: the collection is gone
  // Each question waits for a further failed read elsewhere, so the two interleave however the
  // threads are scheduled.
  constexpr int kRounds = 500;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int round = 0; round < kRounds; ++round) {
    const int seen = failures;
    while (failures == seen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (failures == seen) break;  // reads stopped failing: said below
    const wchar_t* now = hid_error(dev);
    ASSERT_NE(now, nullptr);
    ASSERT_STREQ(now, kRefused) << "after " << failures << " failed reads elsewhere";
    ASSERT_EQ(hid_error_kind(dev), HID_REASON_OTHER);
  }
  stop = true;
  reader.join();
  EXPECT_GE(failures.load(), kRounds) << "reads elsewhere stopped failing";

  // The opener's own failing read is kept, with its kind.
  unsigned char buffer[64];
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof buffer, 0), -1);
  EXPECT_STREQ(hid_error(dev), kGone);
  EXPECT_EQ(hid_error_kind(dev), HID_REASON_GONE);
  // A text taken on another thread is that thread's copy: this thread's calls leave it alone.
  std::wstring taken;
  std::thread other([&] { taken = hid_error(dev); });
  other.join();
  EXPECT_EQ(taken, kGone);
  hid_close(dev);
}

TEST_F(Reasons, AnOpenByIdsThatFindsNothingSaysSo) {
  sim::plug(DataCollection());
  EXPECT_EQ(hid_open_path("\\\\?\\hid#gone"), nullptr);
  EXPECT_EQ(hid_error_kind(nullptr), HID_REASON_GONE);
  EXPECT_EQ(hid_open_path(nullptr), nullptr);  // an older reason of another kind
  ASSERT_EQ(hid_error_kind(nullptr), HID_REASON_OTHER);
  EXPECT_EQ(hid_open(0x0ACD, 0x3821, nullptr), nullptr);
  EXPECT_STREQ(hid_error(nullptr), kGone);
  EXPECT_EQ(hid_error_kind(nullptr), HID_REASON_GONE);
}

}  // namespace

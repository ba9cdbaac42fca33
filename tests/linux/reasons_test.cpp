// The hidraw backend's reasons: each errno's kind, only the opener's failures kept, and an open
// by ids that finds nothing.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "hid/linux/backend.h"

namespace {

TEST(Reasons, EachErrnoHasItsKindAndTheNodesWords) {
  hid_device* dev = hid_linux::new_device(nullptr);
  ASSERT_NE(dev, nullptr);
  dev->node = "/dev/hidraw7";
  EXPECT_EQ(hid_error_kind(dev), HID_REASON_NONE);
  struct Case {
    int error;
    const char* detail;
    const wchar_t* text;
    hid_reason_kind kind;
  };
  for (const Case& c : {
           Case{EACCES, nullptr, L"/dev/hidraw7: Permission denied", HID_REASON_DENIED},
           Case{EPERM, nullptr, L"/dev/hidraw7: Operation not permitted", HID_REASON_DENIED},
           Case{EBUSY, "in use by another host",
                L"/dev/hidraw7: Device or resource busy (in use by another host)",
                HID_REASON_IN_USE},
           Case{ENODEV, nullptr, L"/dev/hidraw7: No such device", HID_REASON_GONE},
           Case{ENOENT, nullptr, L"/dev/hidraw7: No such file or directory", HID_REASON_GONE},
           Case{ETIMEDOUT, nullptr, L"/dev/hidraw7: Connection timed out", HID_REASON_TIMED_OUT},
           Case{EIO, nullptr, L"/dev/hidraw7: Input/output error", HID_REASON_OTHER},
       }) {
    SCOPED_TRACE(c.error);
    hid_linux::set_error(dev, c.error, c.detail);
    ASSERT_NE(hid_error(dev), nullptr);
    EXPECT_STREQ(hid_error(dev), c.text);
    EXPECT_EQ(hid_error_kind(dev), c.kind);
  }
  // A failure on a thread that did not make the record is not its reason.
  std::thread([dev] { hid_linux::set_error(dev, EACCES); }).join();
  EXPECT_EQ(hid_error_kind(dev), HID_REASON_OTHER);
  EXPECT_STREQ(hid_error(dev), L"/dev/hidraw7: Input/output error");
  hid_linux::free_device(dev);
}

TEST(Reasons, AnOpenByIdsThatFindsNothingReplacesAnOlderReason) {
  EXPECT_EQ(hid_open_path(""), nullptr);
  ASSERT_EQ(hid_error_kind(nullptr), HID_REASON_GONE);
  EXPECT_STREQ(hid_error(nullptr), L"(empty path): No such file or directory (not a hidraw path)");
  EXPECT_EQ(hid_open(0x0ACD, 0x3821, nullptr), nullptr);  // no catalogue model has this id
  EXPECT_STREQ(hid_error(nullptr), L"0acd:3821: No such device (no collection matches)");
  EXPECT_EQ(hid_error_kind(nullptr), HID_REASON_GONE);
  hid_exit();
}

}  // namespace

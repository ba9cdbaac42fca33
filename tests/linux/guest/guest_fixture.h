// What the guest's tests share: the three devices of the issue, made through /dev/uhid, and
// waits on the notify semaphore. Tests skip where /dev/uhid is missing (a machine whose kernel
// cannot make HID devices); the guest's init refuses to run them without it.
#ifndef ORBELIN_TESTS_LINUX_GUEST_GUEST_FIXTURE_H
#define ORBELIN_TESTS_LINUX_GUEST_GUEST_FIXTURE_H

#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "guest_readers.h"
#include "hid.h"
#include "tests/linux/descriptors.h"
#include "uhid_device.h"

inline UhidSpec Keyboard() {
  return {"Plain Keyboard", "KB-1", 0x03, 0x046D, 0xC31C, test_descriptors::kKeyboard};
}

class GuestTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/uhid", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/uhid on this kernel";
    ASSERT_EQ(sem_init(&sem_, 0, 0), 0);
  }
  void TearDown() override { sem_destroy(&sem_); }

  UhidDevice& Make(const UhidSpec& wanted) {
    devices_.push_back(std::make_unique<UhidDevice>());
    EXPECT_TRUE(devices_.back()->Create(wanted)) << wanted.name;
    return *devices_.back();
  }
  // True once `sem` has been posted `count` more times, within ten seconds.
  static bool WaitForPosts(sem_t* sem, int count) {
    for (int i = 0; i < count; ++i) {
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 10;
      if (sem_timedwait(sem, &deadline) != 0) return false;
    }
    return true;
  }
  static int PostsLeft(sem_t* sem) {
    int value = -1;
    sem_getvalue(sem, &value);
    return value;
  }
  // A numbered report of the reader: id, then `size` - 1 bytes counting from `first`.
  static std::vector<uint8_t> Report(uint8_t id, uint8_t first, size_t size = 64) {
    std::vector<uint8_t> report(size);
    report[0] = id;
    for (size_t i = 1; i < size; ++i) report[i] = static_cast<uint8_t>(first + i - 1);
    return report;
  }

  sem_t sem_;
  std::vector<std::unique_ptr<UhidDevice>> devices_;
};

// Closes a handle at the end of a scope, so a failed assertion leaves no device thread behind.
struct HandleCloser {
  void operator()(hid_device* dev) const { hid_close(dev); }
};
using Handle = std::unique_ptr<hid_device, HandleCloser>;

#endif  // ORBELIN_TESTS_LINUX_GUEST_GUEST_FIXTURE_H

// Tests of the whole layer against the simulated platform. Each starts from an empty bus and
// fails when it leaves anything behind: registry entries, device objects or CoreFoundation
// objects still alive once the layer is shut down.
#ifndef ORBELIN_TESTS_HID_SIM_FIXTURE_H
#define ORBELIN_TESTS_HID_SIM_FIXTURE_H

#include <gtest/gtest.h>
#include <semaphore.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "cf/cf_sim.h"
#include "hid.h"
#include "platform_spy.h"

// A reader's data collection as the platform shows it.
inline const std::string kReaderPath =
    "IOService:/PlatformExpert/soc/usb-drd0/USBXHCI/Augusta@01100000/"
    "IOUSBHostInterface@1/UserUSBHostHIDDevice";
inline const std::string kOtherPath =
    "IOService:/PlatformExpert/soc/usb-drd0/USBXHCI/Keyboard@01200000/"
    "IOUSBHostInterface@0/UserUSBHostHIDDevice";

inline sim::Collection Reader(const std::string& path = kReaderPath) {
  return sim::make_collection(path, 0x0ACD, 0x3820, 0xFF00, 0x01, "Augusta", "Orbelin Devices",
                              "SN0001", 64, 0x0101);
}

// Waits for `done` to hold, looking every millisecond; false after a generous limit.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A read long enough to see a report the bus is still delivering.
constexpr int kReadLimitMs = 10000;

class SimHid : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    spy_reset();
    ASSERT_EQ(sem_init(&notify_, 0, 0), 0);
    objects_ = cfsim_live_objects();
    handles_ = sim::live_handles();
  }
  // The bus is reset before the counts: it waits for the stand-in's own threads (a held
  // report's wait), which hold a run loop and a mode until they end.
  void TearDown() override {
    hid_exit();
    sim::reset();
    EXPECT_EQ(sim::live_handles(), handles_) << "registry entries or device objects left";
    EXPECT_EQ(cfsim_live_objects(), objects_) << "CoreFoundation objects left";
    sem_destroy(&notify_);
  }

  int Posts() {
    int value = -1;
    sem_getvalue(&notify_, &value);
    return value;
  }

  static std::vector<uint8_t> Report(uint8_t tag, size_t size = 64) {
    return std::vector<uint8_t>(size, tag);
  }

  sem_t notify_;
  long objects_ = 0;
  long handles_ = 0;
};

#endif  // ORBELIN_TESTS_HID_SIM_FIXTURE_H

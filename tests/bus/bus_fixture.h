// Helpers of the IOKit stand-in's and the bus's tests: a fixture that starts from an empty local
// bus and fails on leftovers, a thread with a run loop of its own, a recorder of callbacks that
// tests wait on, and short-hands for device objects.
#ifndef ORBELIN_TESTS_BUS_BUS_FIXTURE_H
#define ORBELIN_TESTS_BUS_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "cf/cf_sim.h"
#include "iokit/iokit_hid.h"

namespace bustest {

// Generous: only a fault makes a test wait this long.
constexpr auto kPatience = std::chrono::seconds(20);

inline const std::string kReader =
    "IOService:/PlatformExpert/soc/usb-drd0/USBXHCI/VP3350@02100000/"
    "IOUSBHostInterface@1/UserUSBHostHIDDevice";
inline const std::string kMouse =
    "IOService:/PlatformExpert/soc/usb-drd0/USBXHCI/Mouse@05100000/"
    "IOUSBHostInterface@0/UserUSBHostHIDDevice";

inline sim::Collection Reader(const std::string& path = kReader) {
  return sim::make_collection(path, 0x0ACD, 0x4650, 0xFF00, 0x0001, "VP3350", "Orbelin Devices",
                              "SRED0001", 64, 0x0102);
}
inline sim::Collection Mouse(const std::string& path = kMouse) {
  return sim::make_collection(path, 0x046D, 0xC077, 0x0001, 0x0002, "USB Optical Mouse",
                              "Example Peripherals", "", 4);
}

// Starts each test from an empty local bus and fails when it leaves device objects, registry
// references or CF objects alive.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORBELIN_HID_SIM");
    sim::reset();
    objects_ = cfsim_live_objects();
    handles_ = sim::live_handles();
  }
  void TearDown() override {
    sim::reset();
    EXPECT_EQ(sim::live_handles(), handles_) << "registry references or device objects left";
    EXPECT_EQ(cfsim_live_objects(), objects_) << "CF objects left";
  }

 private:
  long objects_ = 0;
  long handles_ = 0;
};

// One reference to a CF object, released at the end of the scope.
template <typename Ref>
struct Owned {
  Ref ref = nullptr;
  Owned() = default;
  explicit Owned(Ref r) : ref(r) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  void reset() {
    if (ref) CFRelease(ref);
    ref = nullptr;
  }
  Ref get() const { return ref; }
};

// A new device object for the collection at `path`, or null; no registry reference is kept.
IOHIDDeviceRef DeviceAt(const std::string& path);

// The device objects of a manager's set, in no particular order.
std::vector<IOHIDDeviceRef> Devices(CFSetRef set);
// Numeric and string properties; nullopt when missing or of another type.
std::optional<long long> Number(IOHIDDeviceRef device, const char* key);
std::optional<std::u16string> Text(IOHIDDeviceRef device, const char* key);
// The registry path of a device object's service; nullopt when it cannot be given.
std::optional<std::string> PathOf(IOHIDDeviceRef device);

// A thread that runs its own run loop in `mode` until stopped. A source of its own keeps the
// mode from being finished, so the thread sleeps in the loop instead of spinning.
class LoopThread {
 public:
  explicit LoopThread(const char* mode = "bustest.mode");
  ~LoopThread();
  CFRunLoopRef loop() const { return loop_; }
  CFStringRef mode() const { return mode_; }
  std::thread::id id() const { return thread_.get_id(); }
  // Returns once the callback the loop is in (if any) has returned. A recorder's wait returns
  // from inside the callback: a close or unregistration from this thread before the walk is over
  // is the race the stand-in catches.
  void Settle();

 private:
  static void Settled(void* info);
  CFStringRef mode_;
  CFRunLoopRef loop_ = nullptr;
  CFRunLoopSourceRef keep_alive_ = nullptr;
  CFRunLoopSourceRef settle_ = nullptr;
  std::mutex settle_mu_;
  std::condition_variable settled_;
  unsigned long settle_asked_ = 0;  // guarded by settle_mu_
  unsigned long settle_done_ = 0;   // guarded by settle_mu_
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// What callbacks saw; tests wait on it instead of sleeping.
struct Recorder {
  struct Call {
    std::thread::id thread;
    void* sender;
    IOHIDReportType type;
    std::vector<uint8_t> report;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> inputs;    // guarded by mu
  std::vector<Call> removals;  // guarded by mu
  uint8_t buffer[64] = {};

  bool WaitInputs(size_t count);
  bool WaitRemovals(size_t count);
  size_t InputCount();
  size_t RemovalCount();
  // Copies, taken under the lock: a later callback may be appending meanwhile.
  Call Input(size_t i);
  Call Removal(size_t i);
  // Registers both callbacks on `device` with `buffer_size` bytes of the buffer.
  void Listen(IOHIDDeviceRef device, CFIndex buffer_size = 64);
};

// A directory of its own for sockets, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace bustest

#endif  // ORBELIN_TESTS_BUS_BUS_FIXTURE_H

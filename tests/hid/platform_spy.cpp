/*
 * Link-time wrappers count device closes and unschedules, and run a test's hook after an open or
 * before a close, while still forwarding to the real functions. Counts and hooks are process-wide,
 * not per device, so spy_reset has to run between tests.
 */
#include "platform_spy.h"

#include <atomic>
#include <utility>

#include "iokit/iokit_hid.h"

namespace {
std::atomic<int> closes{0};
std::atomic<int> unschedules{0};
std::function<void()> after_open;    // set and run on the test's thread only
std::function<void()> before_close;  // the same
}  // namespace

void spy_reset() {
  closes = 0;
  unschedules = 0;
  // A hook that never fired would otherwise run in the next test.
  after_open = nullptr;
  before_close = nullptr;
}
void spy_after_open(std::function<void()> hook) {
  after_open = std::move(hook);
}
void spy_before_close(std::function<void()> hook) {
  before_close = std::move(hook);
}
int spy_device_closes() {
  return closes;
}
int spy_device_unschedules() {
  return unschedules;
}

// The linker sends the backend's calls here and the real functions answer as __real_*.
extern "C" {
IOReturn __real_IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options);
IOReturn __real_IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options);

IOReturn __wrap_IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options) {
  const IOReturn result = __real_IOHIDDeviceOpen(device, options);
  // Runs even if the open failed. The exchange empties the slot first, so the hook fires once and
  // may itself set a new one.
  if (after_open) std::exchange(after_open, nullptr)();
  return result;
}

void __real_IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                             CFStringRef runLoopMode);

IOReturn __wrap_IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options) {
  // Counted before the real call, so a failed close counts too.
  ++closes;
  if (before_close) std::exchange(before_close, nullptr)();
  return __real_IOHIDDeviceClose(device, options);
}

void __wrap_IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                             CFStringRef runLoopMode) {
  ++unschedules;
  __real_IOHIDDeviceUnscheduleFromRunLoop(device, runLoop, runLoopMode);
}
}

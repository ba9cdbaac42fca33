// Counts the backend's calls of a few platform operations whose effect the bus cannot show,
// by wrapping them at link time (see CMakeLists.txt): a removed collection is gone from the bus,
// so only the calls tell whether hid_close still asked the platform to close or unschedule it.
#ifndef ORBELIN_TESTS_HID_PLATFORM_SPY_H
#define ORBELIN_TESTS_HID_PLATFORM_SPY_H

#include <functional>

void spy_reset();
int spy_device_closes();
int spy_device_unschedules();
// Runs `hook` right after the backend's next IOHIDDeviceOpen returns (an empty one: none).
void spy_after_open(std::function<void()> hook);
// Runs `hook` right before the backend's next IOHIDDeviceClose reaches the platform.
void spy_before_close(std::function<void()> hook);

#endif  // ORBELIN_TESTS_HID_PLATFORM_SPY_H

// The layer's one HID manager: made on demand, scheduled on the run loop of the thread that
// first initialises the layer, which is then the thread that enumerates.
#include "backend.h"
#include "common/write_wait.h"

IOHIDManagerRef hid_mgr = nullptr;

// The manager is never opened: it only serves the device set for enumeration.
static int init_hid_manager(void) {
  IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
  if (manager == nullptr) return -1;
  IOHIDManagerSetDeviceMatching(manager, nullptr);
  IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
  hid_mgr = manager;
  return 0;
}

extern "C" int hid_init(void) {
  if (hid_mgr != nullptr) return 0;
  return init_hid_manager();
}

extern "C" int hid_exit(void) {
  hid_common::reset_write_cancel();
  if (hid_mgr != nullptr) {
    IOHIDManagerClose(hid_mgr, kIOHIDOptionsTypeNone);
    CFRelease(hid_mgr);
    hid_mgr = nullptr;
  }
  return 0;
}

// Handles what is already pending, without waiting for more: a pass with a time-out of 0 handles
// at most one source, so passes repeat until one handles none.
void process_pending_events(void) {
  while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
  }
}

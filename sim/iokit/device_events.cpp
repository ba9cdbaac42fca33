// Device events: callbacks, run-loop scheduling, and the delivery of input reports and removals.
//
// An event becomes work posted to the run loop and mode where the device object is scheduled, so
// its callback runs on that loop's thread only. The work checks again when it runs: a device that
// was unscheduled, rescheduled, closed or freed in between, or whose callback was unregistered,
// gets nothing. Input for an unscheduled device is dropped; a removal waits until it is scheduled.
#include <algorithm>
#include <cstring>
#include <utility>

#include "iokit/device.h"

namespace sim::detail {

namespace {

using Work = void (*)(const std::shared_ptr<DeviceCore>&, const std::vector<uint8_t>&);

// Posts `work` where the device is scheduled. `needs_open`: only an open device gets it.
// `keep_until_scheduled`: an unscheduled device gets it once it is scheduled (removals only).
void post(const std::shared_ptr<DeviceCore>& core, bool needs_open, bool keep_until_scheduled,
          Work work, std::vector<uint8_t> report) {
  CFRunLoopRef loop;
  CFStringRef mode;
  {
    std::lock_guard lock(core->mu);
    if (core->dead || (needs_open && !core->open)) return;
    if (!core->loop) {
      if (keep_until_scheduled) core->removal_pending = true;
      return;
    }
    // Held across the post, so an unschedule on another thread cannot free them under us.
    loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(core->loop)));
    mode = static_cast<CFStringRef>(CFRetain(core->mode));
  }
  cfsim_runloop_post(loop, mode, core.get(), [core, loop, mode, work, report = std::move(report)] {
    // Compared by identity only: the work of a device that left this loop was discarded.
    {
      std::lock_guard lock(core->mu);
      if (core->loop != loop || core->mode != mode) return;
    }
    work(core, report);
  });
  CFRelease(mode);
  CFRelease(loop);
}

void deliver_input(const std::shared_ptr<DeviceCore>& core, const std::vector<uint8_t>& report) {
  IOHIDReportCallback callback;
  void* context;
  uint8_t* buffer;
  CFIndex length;
  IOHIDDeviceRef sender;
  {
    std::lock_guard lock(core->mu);
    if (core->dead || !core->open || !core->input_callback || core->report_length <= 0) return;
    length = std::min<CFIndex>(core->report_length, static_cast<CFIndex>(report.size()));
    if (length == 0) return;
    std::memcpy(core->report, report.data(), static_cast<size_t>(length));
    callback = core->input_callback;
    context = core->input_context;
    buffer = core->report;
    sender = core->object;
  }
  callback(context, kIOReturnSuccess, sender, kIOHIDReportTypeInput, 0, buffer, length);
}

void deliver_removal(const std::shared_ptr<DeviceCore>& core, const std::vector<uint8_t>&) {
  IOHIDCallback callback;
  void* context;
  IOHIDDeviceRef sender;
  {
    std::lock_guard lock(core->mu);
    if (core->dead || !core->removal_callback) return;
    callback = core->removal_callback;
    context = core->removal_context;
    sender = core->object;
  }
  callback(context, kIOReturnSuccess, sender);
}

}  // namespace

void notify_input(const std::shared_ptr<DeviceCore>& device, const std::vector<uint8_t>& report) {
  {
    std::lock_guard lock(device->mu);
    if (!device->input_callback) return;  // dropped, not kept for a later registration
  }
  post(device, true, false, deliver_input, report);
}

// A removal that finds the object unscheduled is not lost: the platform keeps the notice until
// the object is scheduled, as when a collection goes between its open and its scheduling.
void notify_removal(const std::shared_ptr<DeviceCore>& device) {
  {
    std::lock_guard lock(device->mu);
    // Nobody listening yet (an open whose callbacks are still to come): kept the same way, for
    // the schedule or the registration that follows.
    if (!device->removal_callback) {
      device->removal_pending = true;
      return;
    }
  }
  post(device, false, true, deliver_removal, {});
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report,
                                                       CFIndex reportLength,
                                                       IOHIDReportCallback callback,
                                                       void* context) {
  if (!device) return;
  DeviceCore& core = core_of(device);
  std::lock_guard lock(core.mu);
  core.report = report;
  core.report_length = report ? std::max<CFIndex>(reportLength, 0) : 0;
  core.input_callback = callback;
  core.input_context = context;
}

extern "C" void IOHIDDeviceRegisterRemovalCallback(IOHIDDeviceRef device, IOHIDCallback callback,
                                                   void* context) {
  if (!device) return;
  DeviceCore& core = core_of(device);
  bool removal_due;
  {
    std::lock_guard lock(core.mu);
    core.removal_callback = callback;
    core.removal_context = context;
    removal_due = callback && core.loop && std::exchange(core.removal_pending, false);
  }
  if (removal_due) notify_removal(device->impl->core);
}

extern "C" void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                               CFStringRef runLoopMode) {
  if (!device || !runLoop || !runLoopMode) return;
  DeviceCore& core = core_of(device);
  {
    std::lock_guard lock(core.mu);
    if (core.dead) return;
    if (core.loop == runLoop && cfsim_string_equal(core.mode, runLoopMode)) return;
  }
  // Attached before it is recorded, so no event is posted to a loop that does not know the owner.
  cfsim_runloop_attach(runLoop, runLoopMode, &core);
  CFRunLoopRef old_loop;
  CFStringRef old_mode;
  bool removal_due;
  {
    std::lock_guard lock(core.mu);
    old_loop = std::exchange(core.loop, runLoop);
    old_mode = std::exchange(core.mode, static_cast<CFStringRef>(CFRetain(runLoopMode)));
    removal_due = std::exchange(core.removal_pending, false);
  }
  // A device is scheduled in one place at a time: a new schedule moves it.
  if (old_loop) {
    cfsim_runloop_detach(old_loop, old_mode, &core);
    CFRelease(old_mode);
  }
  if (removal_due) notify_removal(device->impl->core);
}

extern "C" void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                                 CFStringRef runLoopMode) {
  if (!device || !runLoop || !runLoopMode) return;
  DeviceCore& core = core_of(device);
  CFStringRef mode;
  {
    std::lock_guard lock(core.mu);
    if (core.loop != runLoop || !cfsim_string_equal(core.mode, runLoopMode)) return;
    core.loop = nullptr;
    mode = std::exchange(core.mode, nullptr);
  }
  cfsim_runloop_detach(runLoop, mode, &core);
  CFRelease(mode);
}

// Device events: the callback sets, run-loop scheduling, and the delivery of input reports and
// removals.
//
// An event becomes work posted to the run loop and mode where the device object is scheduled, so
// its callbacks run on that loop's thread only. One that comes while the object is open and
// listening but not scheduled is kept, and posted once it is scheduled. The work checks again when
// it runs: a device that was unscheduled, rescheduled, closed or freed in between, or whose
// callbacks were unregistered, gets nothing. The callbacks are called while the platform walks its
// callback set, without a lock: a registration from another thread meanwhile ends the process.
#include <algorithm>
#include <cstring>
#include <utility>

#include "iokit/device.h"

namespace sim::detail {

namespace {

void deliver(const std::shared_ptr<DeviceCore>& core, const PendingEvent& event);

template <typename Entry>
bool listening(const std::shared_ptr<const std::vector<Entry>>& set) {
  return set && !set->empty();
}

// Posts `event` where the object is scheduled; core->mu held. The loop's reference taken for
// the post goes into `release`, to be dropped once the lock is released.
void post_locked(const std::shared_ptr<DeviceCore>& core, PendingEvent event,
                 std::vector<CFRunLoopRef>& release) {
  // The platform keeps a raw pointer to the loop: one whose thread has ended dropped the object
  // with its other sources, and the event reaches nobody.
  CFRunLoopRef loop = cfsim_runloop_retain_live(core->loop);
  if (!loop) return;
  release.push_back(loop);
  CFStringRef mode = core->mode;
  cfsim_runloop_post(loop, mode, core.get(), [core, loop, mode, event = std::move(event)] {
    // Compared by identity only: the work of a device that left this loop was discarded.
    {
      std::lock_guard lock(core->mu);
      if (core->loop != loop || core->mode != mode) return;
    }
    deliver(core, event);
  });
}

void release_all(const std::vector<CFRunLoopRef>& loops) {
  for (CFRunLoopRef loop : loops) CFRelease(loop);
}

// A walk of a callback set begins and ends on the thread that runs the callbacks.
void begin_walk_locked(DeviceCore& core) {
  ++core.walks;
  core.walker = std::this_thread::get_id();
}

void end_walk(DeviceCore& core) {
  std::lock_guard lock(core.mu);
  --core.walks;
}

// Up to macOS 12 the platform edits a callback set without a lock while another thread may be
// walking it to call the callbacks: the walk then uses freed memory. Same-thread edits (from a
// callback) are let through.
void check_edit_locked(const DeviceCore& core, const char* call) {
  if (core.walks > 0 && core.walker != std::this_thread::get_id())
    cfsim_fail(call, "callback set edited from another thread while its callbacks are called");
}

void deliver(const std::shared_ptr<DeviceCore>& core, const PendingEvent& event) {
  IOHIDDeviceRef sender;
  std::shared_ptr<const std::vector<InputEntry>> inputs;
  std::shared_ptr<const std::vector<RemovalEntry>> removals;
  {
    std::lock_guard lock(core->mu);
    if (core->dead) return;
    if (event.removal) {
      if (!listening(core->removals)) return;
      removals = core->removals;
    } else {
      if (!core->open || !listening(core->inputs)) return;
      inputs = core->inputs;
    }
    sender = core->object;
    begin_walk_locked(*core);
  }
  static const std::vector<InputEntry> no_inputs;
  static const std::vector<RemovalEntry> no_removals;
  for (const InputEntry& entry : inputs ? *inputs : no_inputs) {
    // Cut to the registered buffer; a buffer of 0 bytes still gets the call, with length 0.
    const CFIndex length =
        std::min<CFIndex>(entry.report_length, static_cast<CFIndex>(event.report.size()));
    if (length > 0) std::memcpy(entry.report, event.report.data(), static_cast<size_t>(length));
    entry.callback(entry.context, kIOReturnSuccess, sender, kIOHIDReportTypeInput, 0, entry.report,
                   length);
  }
  for (const RemovalEntry& entry : removals ? *removals : no_removals)
    entry.callback(entry.context, kIOReturnSuccess, sender);
  end_walk(*core);
}

template <typename Entry>
void register_entry(std::shared_ptr<const std::vector<Entry>>& set, const Entry& entry,
                    bool remove) {
  auto next =
      set ? std::make_shared<std::vector<Entry>>(*set) : std::make_shared<std::vector<Entry>>();
  auto found = std::find_if(next->begin(), next->end(),
                            [&](const Entry& e) { return e.context == entry.context; });
  if (remove) {
    if (found != next->end()) next->erase(found);
  } else if (found != next->end()) {
    *found = entry;
  } else {
    next->push_back(entry);
  }
  set = std::move(next);
}

}  // namespace

void notify_input(const std::shared_ptr<DeviceCore>& device, const std::vector<uint8_t>& report) {
  std::vector<CFRunLoopRef> release;
  {
    std::lock_guard lock(device->mu);
    // Nobody listening: dropped, not kept for a later registration.
    if (device->dead || !device->open || !listening(device->inputs)) return;
    if (!device->loop) {
      if (device->pending.size() < kPendingInputLimit) device->pending.push_back({false, report});
      return;
    }
    post_locked(device, {false, report}, release);
  }
  release_all(release);
}

// A removal reaches only callbacks registered before it: the platform cannot set up its notice
// for a service that is already gone. Registered but unscheduled, it waits for the schedule.
void notify_removal(const std::shared_ptr<DeviceCore>& device) {
  std::vector<CFRunLoopRef> release;
  {
    std::lock_guard lock(device->mu);
    if (device->dead || !listening(device->removals)) return;
    if (!device->loop) {
      device->pending.push_back({true, {}});
      return;
    }
    post_locked(device, {true, {}}, release);
  }
  release_all(release);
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
  check_edit_locked(core, "IOHIDDeviceRegisterInputReportCallback");
  const InputEntry entry{callback, context, report,
                         report ? std::max<CFIndex>(reportLength, 0) : 0};
  register_entry(core.inputs, entry, callback == nullptr);
}

extern "C" void IOHIDDeviceRegisterRemovalCallback(IOHIDDeviceRef device, IOHIDCallback callback,
                                                   void* context) {
  if (!device) return;
  DeviceCore& core = core_of(device);
  std::lock_guard lock(core.mu);
  check_edit_locked(core, "IOHIDDeviceRegisterRemovalCallback");
  register_entry(core.removals, RemovalEntry{callback, context}, callback == nullptr);
}

extern "C" void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                               CFStringRef runLoopMode) {
  if (!device || !runLoop || !runLoopMode) return;
  const std::shared_ptr<DeviceCore>& shared = device->impl->core;
  DeviceCore& core = *shared;
  {
    std::lock_guard lock(core.mu);
    if (core.dead) return;
    if (core.loop == runLoop && cfsim_string_equal(core.mode, runLoopMode)) return;
  }
  // Attached before it is recorded, so no event is posted to a loop that does not know the owner.
  cfsim_runloop_attach(runLoop, runLoopMode, &core);
  CFRunLoopRef old_loop;
  CFStringRef old_mode;
  std::vector<CFRunLoopRef> release;
  {
    std::lock_guard lock(core.mu);
    old_loop = std::exchange(core.loop, runLoop);
    old_mode = std::exchange(core.mode, static_cast<CFStringRef>(CFRetain(runLoopMode)));
    // What came while unscheduled, in its order, ahead of anything later.
    std::deque<PendingEvent> pending;
    pending.swap(core.pending);
    for (PendingEvent& event : pending) post_locked(shared, std::move(event), release);
  }
  release_all(release);
  // A device is scheduled in one place at a time: a new schedule moves it.
  if (old_loop) {
    cfsim_runloop_detach(old_loop, old_mode, &core);
    CFRelease(old_mode);
  }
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

// Device events: the callback sets, run-loop scheduling, and the delivery of input reports and
// removals.
//
// An event goes into the device object's port and becomes work posted to the run loop and mode
// where the object is scheduled, so its callbacks run on that loop's thread only. Unscheduled, the
// object keeps its port (the work is dropped) and posts it again once scheduled. The work checks
// again when it runs: a device that was unscheduled, rescheduled, closed or freed in between gets
// nothing of it then. Each input report is copied into the object's buffer, the last one
// registered, whether or not a callback is left to call. The callbacks are called while the
// platform walks its callback set, without a lock: a registration or close from another thread
// meanwhile ends the process.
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

// A post chosen under core->mu and made once it is released: the loop's thread, woken by it,
// then finds the device's lock free instead of sleeping on it once more. Holds a reference to
// the loop and to the mode until it is made.
struct Post {
  CFRunLoopRef loop;
  CFStringRef mode;
};

// Chooses a post of the work that delivers the port's next event where the object is scheduled;
// core->mu held. False when it is not scheduled or its loop has gone.
bool post_locked(const std::shared_ptr<DeviceCore>& core, std::vector<Post>& posts) {
  // The platform keeps a raw pointer to the loop: one whose thread has ended dropped the object
  // with its other sources, and the event stays in the port.
  CFRunLoopRef loop = cfsim_runloop_retain_live(core->loop);
  if (!loop) return false;
  posts.push_back({loop, static_cast<CFStringRef>(CFRetain(core->mode))});
  return true;
}

// Makes the posts chosen under the lock, which is released now. Work posted for a loop the
// object left meanwhile is dropped there, or finds it moved: its event stays in the port, which
// the next schedule posts again.
void post_all(const std::shared_ptr<DeviceCore>& core, const std::vector<Post>& posts) {
  for (const Post& post : posts) {
    CFRunLoopRef loop = post.loop;
    CFStringRef mode = post.mode;
    cfsim_runloop_post(loop, mode, core.get(), [core, loop, mode] {
      PendingEvent event;
      {
        // Compared by identity only: the work of a device that left this loop was discarded. An
        // item posted before an unschedule and a schedule back may find its event taken already.
        std::lock_guard lock(core->mu);
        if (core->loop != loop || core->mode != mode || core->port.empty()) return;
        event = std::move(core->port.front());
        core->port.pop_front();
      }
      deliver(core, event);
    });
    CFRelease(mode);
    CFRelease(loop);
  }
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
  uint8_t* report = nullptr;
  CFIndex length = 0;
  {
    std::lock_guard lock(core->mu);
    if (core->dead) return;
    if (event.removal) {
      if (!listening(core->removals)) return;
      removals = core->removals;
    } else {
      if (!core->open || !core->reporting) return;
      report = core->report;
      // Cut to the buffer; a buffer of 0 bytes still gets the calls, with length 0.
      length = std::min<CFIndex>(core->report_length, static_cast<CFIndex>(event.report.size()));
      if (listening(core->inputs)) inputs = core->inputs;
    }
    sender = core->object;
    if (inputs || removals) begin_walk_locked(*core);
  }
  // Into the last registered buffer even with no callback left: the caller must keep it until
  // the close or the release.
  if (length > 0) std::memcpy(report, event.report.data(), static_cast<size_t>(length));
  if (!inputs && !removals) return;
  if (inputs) {
    for (const InputEntry& entry : *inputs)
      entry.callback(entry.context, kIOReturnSuccess, sender, kIOHIDReportTypeInput, 0, report,
                     length);
  } else {
    for (const RemovalEntry& entry : *removals)
      entry.callback(entry.context, kIOReturnSuccess, sender);
  }
  end_walk(*core);
}

// The platform's sets compare entries by context: registering a context again leaves its first
// callback in place (only the input buffer, kept apart, changes); a NULL callback takes it out.
template <typename Entry>
void register_entry(std::shared_ptr<const std::vector<Entry>>& set, const Entry& entry,
                    bool remove) {
  auto same = [&](const Entry& e) { return e.context == entry.context; };
  const bool present = set && std::any_of(set->begin(), set->end(), same);
  if (present == !remove) return;
  auto next =
      set ? std::make_shared<std::vector<Entry>>(*set) : std::make_shared<std::vector<Entry>>();
  if (remove) {
    next->erase(std::find_if(next->begin(), next->end(), same));
  } else {
    next->push_back(entry);
  }
  set = std::move(next);
}

}  // namespace

void notify_input(const std::shared_ptr<DeviceCore>& device, const std::vector<uint8_t>& report) {
  std::vector<Post> posts;
  {
    std::lock_guard lock(device->mu);
    // No buffer registered since the open: dropped, not kept for a later registration.
    if (device->dead || !device->open || !device->reporting) return;
    device->port.push_back({false, report});
    if (!post_locked(device, posts)) {
      const auto inputs = std::count_if(device->port.begin(), device->port.end(),
                                        [](const PendingEvent& e) { return !e.removal; });
      if (static_cast<size_t>(inputs) > kPendingInputLimit) device->port.pop_back();
    }
  }
  post_all(device, posts);
}

// A removal reaches only callbacks registered before it: the platform cannot set up its notice
// for a service that is already gone. Registered but unscheduled, it waits for the schedule.
void notify_removal(const std::shared_ptr<DeviceCore>& device) {
  std::vector<Post> posts;
  {
    std::lock_guard lock(device->mu);
    if (device->dead || !listening(device->removals)) return;
    device->port.push_back({true, {}});
    post_locked(device, posts);
  }
  post_all(device, posts);
}

void close_callbacks(DeviceCore& core) {
  std::deque<PendingEvent> dropped;
  std::lock_guard lock(core.mu);
  check_edit_locked(core, "IOHIDDeviceClose");
  core.inputs.reset();
  core.removals.reset();
  core.reporting = false;
  core.report = nullptr;
  core.report_length = 0;
  dropped.swap(core.port);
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
  if (callback) {
    core.reporting = true;
    core.report = report;
    core.report_length = report ? std::max<CFIndex>(reportLength, 0) : 0;
  }
  register_entry(core.inputs, InputEntry{callback, context}, callback == nullptr);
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
  std::vector<Post> posts;
  {
    std::lock_guard lock(core.mu);
    old_loop = std::exchange(core.loop, runLoop);
    old_mode = std::exchange(core.mode, static_cast<CFStringRef>(CFRetain(runLoopMode)));
    // What the port holds, in its order, ahead of anything later; work posted for it where the
    // object was before finds it moved and does nothing.
    for (size_t i = 0; i < core.port.size(); ++i) post_locked(shared, posts);
  }
  post_all(shared, posts);
  // A device is scheduled in one place at a time: a new schedule moves it.
  if (old_loop) {
    cfsim_runloop_detach(old_loop, old_mode, &core);
    CFRelease(old_mode);
  }
}

// The work already posted is dropped with the loop's items; its events stay in the port, and a
// later schedule delivers them.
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

// IOHIDDeviceSetReportWithCallback: the report is handed over at once; its completion comes as a
// callback on the run loop where the device object is scheduled, as the platform delivers it.
// A report the reader holds back completes with kIOReturnTimeout once the caller's time-out has
// passed, or earlier when the object is closed (kIOReturnAborted) or its collection removed
// (kIOReturnNoDevice). The callback reads the caller's buffer once more just before it runs, as
// the platform may read it until then, so a caller that frees it early is caught under ASan.
//
// A completion is not tied to the object's open: one due after IOHIDDeviceClose (the abort of a
// held report, or one kept back with sim::hold_completions) is still delivered where the object
// is scheduled then, as a platform may. Only a released object's, or an unscheduled one's, is
// lost.
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>

#include "bus/bus.h"
#include "bus/state.h"
#include "iokit/device.h"

namespace sim::detail {

namespace {

struct Completion {
  std::shared_ptr<DeviceCore> core;
  IOHIDReportType type;
  CFIndex report_id;
  const uint8_t* report;
  CFIndex length;
  IOHIDReportCallback callback;
  void* context;
};

// Posts the completion where the object is scheduled now; an unscheduled or freed object's is
// lost, as the platform can deliver it nowhere. The loop and the mode are held from the lock to
// the post, since an unschedule on another thread meanwhile lets go of the object's own.
void complete(const Completion& c, IOReturn result) {
  CFRunLoopRef loop;
  CFStringRef mode;
  {
    std::lock_guard lock(c.core->mu);
    if (c.core->dead || !c.callback) return;
    loop = cfsim_runloop_retain_live(c.core->loop);
    if (!loop) return;
    mode = static_cast<CFStringRef>(CFRetain(c.core->mode));
  }
  cfsim_runloop_post(loop, mode, c.core.get(), [c, result] {
    IOHIDDeviceRef sender;
    {
      std::lock_guard lock(c.core->mu);
      if (c.core->dead) return;
      sender = c.core->object;
    }
    if (c.length > 0) {
      volatile uint8_t first = c.report[0];
      volatile uint8_t last = c.report[c.length - 1];
      (void)first;
      (void)last;
    }
    c.callback(c.context, result, sender, c.type, static_cast<uint32_t>(c.report_id),
               const_cast<uint8_t*>(c.report), c.length);
  });
  CFRelease(mode);
  CFRelease(loop);
}

// The held reports' waits, one thread each; joined once done, by the next start, by sim::reset
// and at exit (this object is made after the bus, so it goes first). Each thread ends within a
// slice once its collection is removed, which reset makes sure of before it waits.
struct HeldWrites {
  std::mutex mu;
  std::condition_variable ended;  // a running wait has moved itself to `done`
  std::list<std::thread> running;
  std::list<std::thread> done;

  // All threads ended and joined. Waited for without joining under the lock: a running wait moves
  // itself to `done` under `mu` as its last step.
  void join_all() {
    std::list<std::thread> finished;
    {
      std::unique_lock lock(mu);
      ended.wait(lock, [&] { return running.empty(); });
      finished.swap(done);
    }
    for (std::thread& t : finished) t.join();
  }
  ~HeldWrites() { join_all(); }
};

HeldWrites& held_writes() {
  static HeldWrites instance;
  return instance;
}

// Slices of the wait: a close or a removal is noticed within one.
constexpr auto kSlice = std::chrono::milliseconds(10);

void wait_out(Completion c, std::chrono::steady_clock::time_point deadline) {
  IOReturn result = kIOReturnTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool removed;
    {
      std::lock_guard lock(bus().mu);
      removed = c.core->node->removed;
    }
    bool open;
    {
      std::lock_guard lock(c.core->mu);
      open = c.core->open && !c.core->dead;
    }
    if (removed || !open) {
      result = removed ? kIOReturnNoDevice : kIOReturnAborted;
      break;
    }
    std::this_thread::sleep_for(kSlice);
  }
  complete(c, result);
}

void start_held(Completion c, CFTimeInterval timeout) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout > 0 ? timeout : 0));
  HeldWrites& held = held_writes();
  std::lock_guard lock(held.mu);
  for (std::thread& t : held.done) t.join();
  held.done.clear();
  held.running.emplace_back();
  auto self = std::prev(held.running.end());
  *self = std::thread([c = std::move(c), deadline, self] {
    wait_out(c, deadline);
    HeldWrites& h = held_writes();
    std::lock_guard finished(h.mu);
    h.done.splice(h.done.end(), h.running, self);
    h.ended.notify_all();
  });
}

// Completions of taken reports kept back by sim::hold_completions, by path, in order.
struct KeptCompletions {
  std::mutex mu;
  std::map<std::string, bool> holding;
  std::map<std::string, std::vector<Completion>> kept;
};

KeptCompletions& kept_completions() {
  static KeptCompletions instance;
  return instance;
}

// Keeps `c` back when its collection's completions are held; false when it is to come now.
bool keep_back(const Completion& c) {
  const std::optional<std::string>& path = c.core->node->collection.path;
  if (!path) return false;
  KeptCompletions& k = kept_completions();
  std::lock_guard lock(k.mu);
  auto found = k.holding.find(*path);
  if (found == k.holding.end() || !found->second) return false;
  k.kept[*path].push_back(c);
  return true;
}

}  // namespace

void settle_writes() {
  {
    KeptCompletions& k = kept_completions();
    std::lock_guard lock(k.mu);
    k.holding.clear();
    k.kept.clear();
  }
  held_writes().join_all();
}

}  // namespace sim::detail

using namespace sim::detail;

void sim::hold_completions(const std::string& path, bool on) {
  std::vector<Completion> due;
  {
    KeptCompletions& k = kept_completions();
    std::lock_guard lock(k.mu);
    k.holding[path] = on;
    if (!on) due.swap(k.kept[path]);
  }
  for (const Completion& c : due) complete(c, kIOReturnSuccess);
}

extern "C" IOReturn IOHIDDeviceSetReportWithCallback(IOHIDDeviceRef device,
                                                     IOHIDReportType reportType, CFIndex reportID,
                                                     const uint8_t* report, CFIndex reportLength,
                                                     CFTimeInterval timeout,
                                                     IOHIDReportCallback callback, void* context) {
  if (!device) return kIOReturnBadArgument;
  const std::shared_ptr<DeviceCore>& core = device->impl->core;
  bool held = false;
  const IOReturn result = send_report(*core, reportType, reportID, report, reportLength, &held);
  if (result != kIOReturnSuccess && !held) return result;
  Completion c{core, reportType, reportID, report, reportLength, callback, context};
  if (held) {
    start_held(std::move(c), timeout);
  } else if (!keep_back(c)) {
    complete(c, kIOReturnSuccess);
  }
  return kIOReturnSuccess;
}

// The HID manager: sees every collection on the bus. The first manager of the process (after a
// reset, the next one) decides whether the bus is local or the remote one ORBELIN_HID_SIM names.
#include <cstdlib>
#include <map>
#include <type_traits>
#include <utility>

#include "iokit/device.h"

namespace sim::detail {

struct Manager {
  std::mutex mu;  // taken before Bus::mu
  bool closed = false;
  CFRunLoopRef loop = nullptr;
  CFStringRef mode = nullptr;                  // retained while scheduled
  std::map<uint32_t, IOHIDDeviceRef> devices;  // one object per collection while it is plugged
};

}  // namespace sim::detail

struct __IOHIDManager {
  cfsim_object header;
  sim::detail::Manager* impl;
};

static_assert(std::is_standard_layout_v<__IOHIDManager>, "the CF header must start the object");

namespace sim::detail {

namespace {

// Stops the manager's work: off its run loop, its device objects released. Safe to repeat.
void shut(Manager& m) {
  CFRunLoopRef loop;
  CFStringRef mode;
  std::map<uint32_t, IOHIDDeviceRef> devices;
  {
    std::lock_guard lock(m.mu);
    m.closed = true;
    loop = std::exchange(m.loop, nullptr);
    mode = std::exchange(m.mode, nullptr);
    devices.swap(m.devices);
  }
  if (loop) {
    cfsim_runloop_detach(loop, mode, &m);
    CFRelease(mode);
  }
  for (const auto& [id, device] : devices) CFRelease(device);
}

void finalize_manager(cfsim_object* header) {
  auto* manager = reinterpret_cast<IOHIDManagerRef>(header);
  shut(*manager->impl);
  delete manager->impl;
  delete manager;
}

// Whether this process can reach its bus, deciding local or remote on first use.
bool reach_bus() {
  static std::mutex deciding;
  std::lock_guard decide(deciding);
  Bus& b = bus();
  Mode mode;
  {
    std::lock_guard lock(b.mu);
    if (b.fail_manager) return false;
    mode = b.mode;
  }
  if (mode == Mode::local) return true;
  if (mode == Mode::remote) return remote_up();
  const char* socket = std::getenv("ORBELIN_HID_SIM");
  const bool remote = socket && *socket;
  if (remote && !remote_connect(socket)) return false;
  std::lock_guard lock(b.mu);
  b.mode = remote ? Mode::remote : Mode::local;
  return true;
}

}  // namespace

CFTypeID manager_type() {
  static const CFTypeID id = cfsim_register_type("IOHIDManager", finalize_manager);
  return id;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef, IOOptionBits) {
  const CFTypeID type = manager_type();
  device_type();
  if (!reach_bus()) return nullptr;
  auto* manager = new __IOHIDManager;
  cfsim_init_object(&manager->header, type);
  manager->impl = new Manager;
  return manager;
}

// The stand-in matches every collection whatever the dictionary says.
extern "C" void IOHIDManagerSetDeviceMatching(IOHIDManagerRef, CFDictionaryRef) {}

extern "C" void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                                CFStringRef runLoopMode) {
  if (!manager || !runLoop || !runLoopMode) return;
  Manager& m = *manager->impl;
  {
    std::lock_guard lock(m.mu);
    if (m.closed || m.loop) return;  // scheduled once, as the backend does
    m.loop = runLoop;
    m.mode = static_cast<CFStringRef>(CFRetain(runLoopMode));
  }
  // The scheduled manager is what keeps its mode from being "finished" when the loop runs.
  cfsim_runloop_attach(runLoop, runLoopMode, &m);
}

extern "C" CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager) {
  if (!manager) return nullptr;
  Manager& m = *manager->impl;
  Bus& b = bus();
  bool remote;
  {
    std::lock_guard lock(b.mu);
    remote = b.mode == Mode::remote;
  }
  // Every event the server sent before this is applied once the answer is back.
  if (remote) remote_call({{"op", "sync"}});
  std::vector<std::shared_ptr<Node>> nodes;
  {
    std::lock_guard lock(b.mu);
    nodes = b.plugged;
  }
  std::vector<const void*> values;
  std::vector<IOHIDDeviceRef> gone;
  CFSetRef set = nullptr;
  {
    std::lock_guard lock(m.mu);
    if (m.closed) return nullptr;
    std::map<uint32_t, IOHIDDeviceRef> kept;
    for (const auto& node : nodes) {
      auto it = m.devices.find(node->id);
      IOHIDDeviceRef device = it != m.devices.end() ? it->second : device_create(node, false);
      if (it != m.devices.end()) m.devices.erase(it);
      kept[node->id] = device;
      values.push_back(device);
    }
    for (const auto& [id, device] : m.devices) gone.push_back(device);
    m.devices.swap(kept);
    // Made under the lock: another copy could otherwise release what this one hands out.
    if (!values.empty()) set = cfsim_set_create(values.data(), static_cast<CFIndex>(values.size()));
  }
  for (IOHIDDeviceRef device : gone) CFRelease(device);
  return set;
}

extern "C" IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits) {
  if (!manager) return kIOReturnBadArgument;
  shut(*manager->impl);
  return kIOReturnSuccess;
}

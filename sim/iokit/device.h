// The IOKit stand-in's device and manager objects: internal to sim/iokit.
//
// A device object is a CF object (so CFRetain/CFRelease work) whose state lives in a DeviceCore
// that the bus model and queued run-loop work share. The core outlives the object while work for
// it is queued; once the object is freed the core is `dead` and such work does nothing.
#ifndef ORBELIN_SIM_IOKIT_DEVICE_H
#define ORBELIN_SIM_IOKIT_DEVICE_H

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/state.h"
#include "cf/cf_sim.h"
#include "iokit/iokit_hid.h"

namespace sim::detail {

// One registration of an input-report callback. The buffer is the device's, not the entry's.
struct InputEntry {
  IOHIDReportCallback callback;
  void* context;
};

struct RemovalEntry {
  IOHIDCallback callback;
  void* context;
};

// An event on its way to the object's callbacks: kept in the object's port, in order, until a
// run of the loop where the object is scheduled takes it.
struct PendingEvent {
  bool removal;
  std::vector<uint8_t> report;
};

struct DeviceCore {
  std::shared_ptr<Node> node;       // fixed at creation
  IOHIDDeviceRef object = nullptr;  // the callbacks' sender; valid while !dead

  std::mutex mu;  // guards the members below; taken after Bus::mu, around no callback
  bool dead = false;
  bool open = false;            // mirrors the object's Hold on the node
  CFRunLoopRef loop = nullptr;  // where it is scheduled, or null; not retained, as on the platform
  CFStringRef mode = nullptr;   // retained while scheduled
  // The callback sets, one entry per context. Replaced whole by each registration, so that a
  // delivery takes the set it walks without copying it.
  std::shared_ptr<const std::vector<InputEntry>> inputs;
  std::shared_ptr<const std::vector<RemovalEntry>> removals;
  // Where input is copied: the buffer of the last registration with a callback. Unregistering
  // leaves it, so each report is still copied there (with no one called) until a close or the
  // release; `reporting` says one was registered since the last close.
  bool reporting = false;
  uint8_t* report = nullptr;
  CFIndex report_length = 0;
  // The port: events not yet delivered. Each has a work item posted where the object is
  // scheduled; unscheduling drops the items but keeps the events, for the next schedule.
  std::deque<PendingEvent> port;
  // The platform walks a callback set while it calls the callbacks, without a lock: the thread
  // doing so now (walks > 0), so that an edit from any other thread meanwhile is caught.
  int walks = 0;
  std::thread::id walker;
};

// Input reports kept for an open, listening object that is not scheduled; more are dropped.
constexpr size_t kPendingInputLimit = 64;

// IOHIDDeviceClose's part in the callbacks: the sets and the buffer are let go, on the caller's
// thread (so a close during a walk from another thread is caught), what the port holds with them.
void close_callbacks(DeviceCore& core);

struct DeviceObject {
  std::shared_ptr<DeviceCore> core;
  std::vector<std::pair<std::u16string, CFTypeRef>> properties;  // owned CF values
};

// The stand-in's CF types. IOHIDManagerCreate registers both before anything else, so the CF
// stand-in's own state is made (and so torn down) before the bus connection's.
CFTypeID device_type();
CFTypeID manager_type();

// Opens and closes of device objects happen one at a time in the process: one of them may wait
// for the remote server, and no other may decide on the same collection meanwhile.
std::mutex& open_serial();

// A new device object of `node` (one reference), or null when `live_only` and it is removed.
IOHIDDeviceRef device_create(const std::shared_ptr<Node>& node, bool live_only);
DeviceCore& core_of(IOHIDDeviceRef device);

// An output or feature report to the device's collection, without waiting for a held one:
// kIOReturnTimeout with `held` set when the reader holds writes back (device_io.cpp).
IOReturn send_report(DeviceCore& core, IOHIDReportType reportType, CFIndex reportID,
                     const uint8_t* report, CFIndex reportLength, bool* held);

}  // namespace sim::detail

struct __IOHIDDevice {
  cfsim_object header;  // first, as every CF stand-in object
  sim::detail::DeviceObject* impl;
};

#endif  // ORBELIN_SIM_IOKIT_DEVICE_H

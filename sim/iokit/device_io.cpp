// Opening and closing device objects, and their output and feature reports. On a collection of
// the remote bus each of these waits for the server's answer, with no lock of the model held.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <variant>

#include "bus/wire.h"
#include "iokit/device.h"

namespace sim::detail {

std::mutex& open_serial() {
  static std::mutex instance;
  return instance;
}

namespace {

// The server's errors as the platform's.
IOReturn from_server(const std::optional<nlohmann::json>& answer) {
  if (!answer) return kIOReturnNoDevice;  // the bus cannot be reached: the device is gone
  if (wire::get_bool(*answer, "ok", false)) return kIOReturnSuccess;
  const std::string error = wire::get_string(*answer, "error");
  if (error == "busy") return kIOReturnExclusiveAccess;
  if (error == "no device") return kIOReturnNoDevice;
  if (error == "not open") return kIOReturnNotOpen;
  return kIOReturnError;
}

PathState* path_state_locked(Bus& b, const Node& node) {
  return node.collection.path ? &b.paths[*node.collection.path] : nullptr;
}

// A number property as the device object shows it (its own, else its ancestors') and as the
// platform holds it, in 32 bits; -1 when it has no such number.
long long number_property(const Node& node, const char* key) {
  for (const auto* props : {&node.collection.props, &node.collection.parent_props}) {
    auto found = props->find(key);
    if (found == props->end()) continue;
    const long long* number = std::get_if<long long>(&found->second);
    return number != nullptr ? static_cast<int32_t>(static_cast<uint32_t>(*number)) : -1;
  }
  return -1;
}

// The platform lets only a privileged process seize a keyboard (0001:0006) or keypad (0001:0007)
// collection: it would take the keys from the rest of the system.
bool guarded_from_seize(const Node& node) {
  if (number_property(node, "PrimaryUsagePage") != 0x0001) return false;
  const long long usage = number_property(node, "PrimaryUsage");
  return usage == 0x0006 || usage == 0x0007;
}

bool holds_locked(const Node& node, const void* owner) {
  return std::any_of(node.holds.begin(), node.holds.end(),
                     [&](const Hold& h) { return h.owner == owner; });
}

void set_open(DeviceCore& core, bool open) {
  std::lock_guard lock(core.mu);
  core.open = open;
}

// Whether `core` may transfer reports now; the IOKit result otherwise.
IOReturn check_transfer_locked(const Node& node, const DeviceCore& core) {
  if (node.removed) return kIOReturnNoDevice;
  if (!holds_locked(node, &core)) return kIOReturnNotOpen;
  return kIOReturnSuccess;
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

extern "C" IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options) {
  if (!device) return kIOReturnBadArgument;
  DeviceCore& core = core_of(device);
  Node& node = *core.node;
  const bool seize = (options & kIOHIDOptionsTypeSeizeDevice) != 0;
  std::lock_guard serial(open_serial());
  Bus& b = bus();
  {
    std::lock_guard lock(b.mu);
    if (node.removed) return kIOReturnNoDevice;
    const PathState* state = path_state_locked(b, node);
    if (state && state->refuse_open) return kIOReturnError;
    if (seize && guarded_from_seize(node)) return kIOReturnNotPrivileged;
    if (holds_locked(node, &core)) return kIOReturnSuccess;
    // Only a seize keeps others out; a seize succeeds over shared opens and pre-empts them: they
    // receive no input while it lasts (open_devices_locked).
    const bool seized =
        std::any_of(node.holds.begin(), node.holds.end(), [](const Hold& h) { return h.seize; });
    if (seized) return kIOReturnExclusiveAccess;
    // The first open in this process asks the server, which arbitrates among processes.
    if (!node.remote || !node.holds.empty()) {
      node.holds.push_back({&core, seize});
      set_open(core, true);
      return kIOReturnSuccess;
    }
  }
  if (!node.collection.path) return kIOReturnError;  // the server names collections by path
  const IOReturn result =
      from_server(remote_call({{"op", "open"}, {"path", *node.collection.path}, {"seize", seize}}));
  if (result != kIOReturnSuccess) return result;
  std::lock_guard lock(b.mu);
  if (node.removed) return kIOReturnNoDevice;  // unplugged meanwhile: the server let go already
  node.holds.push_back({&core, seize});
  set_open(core, true);
  return kIOReturnSuccess;
}

extern "C" IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits) {
  if (!device) return kIOReturnBadArgument;
  DeviceCore& core = core_of(device);
  Node& node = *core.node;
  // Whatever the answer: the platform lets go of the callbacks on the caller's side first.
  close_callbacks(core);
  std::lock_guard serial(open_serial());
  Bus& b = bus();
  {
    std::lock_guard lock(b.mu);
    if (node.removed) return kIOReturnNoDevice;
    if (!holds_locked(node, &core)) return kIOReturnNotOpen;
    node.holds.erase(std::remove_if(node.holds.begin(), node.holds.end(),
                                    [&](const Hold& h) { return h.owner == &core; }),
                     node.holds.end());
    set_open(core, false);
    if (!node.remote || !node.holds.empty()) return kIOReturnSuccess;
  }
  // This process has let go whatever the server says; a lost connection has released it anyway.
  remote_call({{"op", "close"}, {"path", *node.collection.path}});
  return kIOReturnSuccess;
}

namespace sim::detail {

IOReturn send_report(DeviceCore& core, IOHIDReportType reportType, CFIndex reportID,
                     const uint8_t* report, CFIndex reportLength, bool* held) {
  *held = false;
  if (reportLength < 0 || (reportLength > 0 && !report)) return kIOReturnBadArgument;
  if (reportType != kIOHIDReportTypeOutput && reportType != kIOHIDReportTypeFeature)
    return kIOReturnBadArgument;
  Node& node = *core.node;
  sim::Written write{reportType, static_cast<int>(reportID),
                     std::vector<uint8_t>(report, report + reportLength)};
  Bus& b = bus();
  {
    std::lock_guard lock(b.mu);
    if (IOReturn check = check_transfer_locked(node, core)) return check;
    PathState* state = path_state_locked(b, node);
    if (state && (state->fail_next_write || state->fail_writes)) {
      state->fail_next_write = false;
      return kIOReturnError;
    }
    if (state && state->hold_writes) {
      *held = true;
      return kIOReturnTimeout;
    }
    if (!node.remote) {
      if (state) state->written.push_back(std::move(write));
      return kIOReturnSuccess;
    }
  }
  const auto answer = remote_call({{"op", "set_report"},
                                   {"path", *node.collection.path},
                                   {"type", write.type},
                                   {"id", write.report_id},
                                   {"data", sim::wire::to_hex(write.data)}});
  // A reader that does not take the report: the server keeps no record of it.
  if (answer && wire::get_string(*answer, "error") == "held") {
    *held = true;
    return kIOReturnTimeout;
  }
  // The server keeps the record (server_written); a copy here would grow with every report a
  // long-running host writes.
  return from_server(answer);
}

}  // namespace sim::detail

using namespace sim::detail;

// Synchronous, as the platform documents it, with no bound of its own: a report the reader holds
// back keeps the caller until the reader takes it (asked again every 100 ms), the object is
// closed or its collection removed.
extern "C" IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType,
                                         CFIndex reportID, const uint8_t* report,
                                         CFIndex reportLength) {
  if (!device) return kIOReturnBadArgument;
  DeviceCore& core = core_of(device);
  for (;;) {
    bool held;
    const IOReturn result = send_report(core, reportType, reportID, report, reportLength, &held);
    if (!held) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

extern "C" IOReturn IOHIDDeviceGetReport(IOHIDDeviceRef device, IOHIDReportType reportType,
                                         CFIndex reportID, uint8_t* report,
                                         CFIndex* pReportLength) {
  if (!device || !pReportLength || *pReportLength < 0 || (*pReportLength > 0 && !report))
    return kIOReturnBadArgument;
  if (reportType != kIOHIDReportTypeFeature) return kIOReturnBadArgument;
  DeviceCore& core = core_of(device);
  Node& node = *core.node;
  std::vector<uint8_t> answer;
  Bus& b = bus();
  bool ask_server;
  {
    std::lock_guard lock(b.mu);
    if (IOReturn check = check_transfer_locked(node, core)) return check;
    ask_server = node.remote;
    if (!ask_server) {
      PathState* state = path_state_locked(b, node);
      if (!state || state->feature_answers.empty()) return kIOReturnError;
      answer = std::move(state->feature_answers.front());
      state->feature_answers.pop_front();
    }
  }
  if (ask_server) {
    auto reply = remote_call({{"op", "get_report"},
                              {"path", *node.collection.path},
                              {"type", 2},
                              {"id", reportID},
                              {"length", *pReportLength}});
    if (IOReturn result = from_server(reply)) return result;
    auto data = sim::wire::from_hex(sim::wire::get_string(*reply, "data"));
    if (!data) return kIOReturnError;
    answer = std::move(*data);
  }
  const CFIndex length = std::min<CFIndex>(*pReportLength, static_cast<CFIndex>(answer.size()));
  if (length > 0) std::memcpy(report, answer.data(), static_cast<size_t>(length));
  *pReportLength = length;
  return kIOReturnSuccess;
}

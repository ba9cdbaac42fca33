// IOHIDDevice objects: creation from a registry entry, properties, and release.
#include "iokit/device.h"

#include <algorithm>
#include <type_traits>

static_assert(std::is_standard_layout_v<__IOHIDDevice>, "the CF header must start the object");

namespace sim::detail {

namespace {

CFTypeRef property_value(const Property& value) {
  if (const auto* number = std::get_if<long long>(&value)) return cfsim_number_create(*number);
  return cfsim_string_create(std::get<std::u16string>(value));
}

// Let go of the collection: close it if held (as the platform does for a released device),
// leave the run loop, and drop the event hooks. Runs once, from the last CFRelease.
void finalize_device(cfsim_object* header) {
  auto* device = reinterpret_cast<IOHIDDeviceRef>(header);
  DeviceObject* impl = device->impl;
  const std::shared_ptr<DeviceCore> core = impl->core;
  Node& node = *core->node;
  bool tell_server = false;
  {
    // As a close: not in the middle of an open of the same collection.
    std::lock_guard serial(open_serial());
    Bus& b = bus();
    std::lock_guard lock(b.mu);
    auto& devices = node.devices;
    devices.erase(std::remove(devices.begin(), devices.end(), core), devices.end());
    auto& holds = node.holds;
    const auto before = holds.size();
    holds.erase(std::remove_if(holds.begin(), holds.end(),
                               [&](const Hold& h) { return h.owner == core.get(); }),
                holds.end());
    tell_server = node.remote && !node.removed && before != holds.size() && holds.empty();
    --b.devices_alive;
  }
  // Not waited for: a release must not block on the server.
  if (tell_server) remote_send({{"op", "close"}, {"path", *node.collection.path}});
  CFRunLoopRef loop;
  CFStringRef mode;
  {
    std::lock_guard lock(core->mu);
    core->dead = true;
    core->open = false;
    loop = std::exchange(core->loop, nullptr);
    mode = std::exchange(core->mode, nullptr);
  }
  if (loop) {
    cfsim_runloop_detach(loop, mode, core.get());
    CFRelease(mode);
  }
  for (const auto& [name, value] : impl->properties) CFRelease(value);
  delete impl;
  delete device;
}

}  // namespace

CFTypeID device_type() {
  static const CFTypeID id = cfsim_register_type("IOHIDDevice", finalize_device);
  return id;
}

DeviceCore& core_of(IOHIDDeviceRef device) {
  return *device->impl->core;
}

IOHIDDeviceRef device_create(const std::shared_ptr<Node>& node, bool live_only) {
  const CFTypeID type = device_type();
  auto* impl = new DeviceObject;
  impl->core = std::make_shared<DeviceCore>();
  impl->core->node = node;
  // Own properties first; what the collection lacks comes from its ancestors, as the platform
  // searches the registry's parents.
  for (const auto& [name, value] : node->collection.props)
    impl->properties.emplace_back(utf16(name), property_value(value));
  for (const auto& [name, value] : node->collection.parent_props)
    if (node->collection.props.count(name) == 0)
      impl->properties.emplace_back(utf16(name), property_value(value));
  {
    Bus& b = bus();
    std::lock_guard lock(b.mu);
    if (!live_only || !node->removed) {
      auto* device = new __IOHIDDevice;
      cfsim_init_object(&device->header, type);
      device->impl = impl;
      impl->core->object = device;
      node->devices.push_back(impl->core);
      ++b.devices_alive;
      return device;
    }
  }
  for (const auto& [name, value] : impl->properties) CFRelease(value);
  delete impl;
  return nullptr;
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" IOHIDDeviceRef IOHIDDeviceCreate(CFAllocatorRef, io_service_t service) {
  std::shared_ptr<Node> node;
  {
    Bus& b = bus();
    std::lock_guard lock(b.mu);
    auto it = b.entries.find(service);
    if (it == b.entries.end() || it->second->removed) return nullptr;
    node = it->second;
  }
  return device_create(node, true);
}

extern "C" io_service_t IOHIDDeviceGetService(IOHIDDeviceRef device) {
  return device ? core_of(device).node->id : MACH_PORT_NULL;
}

extern "C" CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key) {
  if (!device || !key || CFGetTypeID(key) != CFStringGetTypeID()) return nullptr;
  const std::u16string name = cfsim_string_units(key);
  for (const auto& [property, value] : device->impl->properties)
    if (property == name) return value;
  return nullptr;
}

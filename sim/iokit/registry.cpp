// The registry: one entry per plugged collection, named by its path in the IOService plane. An
// entry handed out by IORegistryEntryFromPath is a reference that IOObjectRelease gives back; a
// removed entry lives on, unusable, until its last reference is released.
#include <cstring>

#include "bus/state.h"
#include "iokit/iokit_hid.h"

using namespace sim::detail;

extern "C" {

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const io_name_t plane,
                                     io_string_t path) {
  if (!plane || !path || std::strncmp(plane, kIOServicePlane, sizeof(io_name_t)) != 0)
    return kIOReturnBadArgument;
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  auto it = b.entries.find(entry);
  if (it == b.entries.end()) return kIOReturnBadArgument;
  const Node& node = *it->second;
  if (node.removed) return kIOReturnNoDevice;
  if (!node.collection.path) return kIOReturnNotAttached;  // not in the plane: no path to give
  const std::string& text = *node.collection.path;
  if (text.size() >= sizeof(io_string_t)) return kIOReturnBadArgument;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return kIOReturnSuccess;
}

io_registry_entry_t IORegistryEntryFromPath(mach_port_t, const io_string_t path) {
  if (!path) return MACH_PORT_NULL;
  // A caller's path is at most an io_string_t, terminator included.
  const size_t length = strnlen(path, sizeof(io_string_t));
  if (length == 0 || length == sizeof(io_string_t)) return MACH_PORT_NULL;
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  auto node = find_plugged_locked(b, std::string(path, length));
  if (!node) return MACH_PORT_NULL;
  ++node->entry_refs;
  return node->id;
}

kern_return_t IOObjectRelease(io_object_t object) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  auto it = b.entries.find(object);
  if (it == b.entries.end() || it->second->entry_refs == 0) return kIOReturnBadArgument;
  if (--it->second->entry_refs == 0 && it->second->removed) b.entries.erase(it);
  return kIOReturnSuccess;
}

}  // extern "C"

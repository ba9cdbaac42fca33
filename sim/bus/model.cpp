// The local device model: the process's one bus and the changes the control surface and the
// remote client make to it.
#include <algorithm>

#include "bus/state.h"

namespace sim::detail {

Bus::~Bus() = default;

Bus& bus() {
  static Bus instance;
  return instance;
}

std::shared_ptr<Node> find_plugged_locked(Bus& b, const std::string& path) {
  for (const auto& node : b.plugged)
    if (node->collection.path == path) return node;
  return nullptr;
}

bool plug_locked(Bus& b, const Collection& collection, bool remote) {
  // Paths name collections for unplug, input and the registry: a second one would be ambiguous.
  if (collection.path && find_plugged_locked(b, *collection.path)) return false;
  auto node = std::make_shared<Node>();
  node->id = b.next_id++;
  node->collection = collection;
  node->remote = remote;
  b.plugged.push_back(node);
  b.entries[node->id] = node;
  return true;
}

std::vector<std::shared_ptr<DeviceCore>> unplug_locked(Bus& b, const std::shared_ptr<Node>& node) {
  node->removed = true;
  node->holds.clear();
  b.plugged.erase(std::remove(b.plugged.begin(), b.plugged.end(), node), b.plugged.end());
  // A referenced entry stays, removed, until its last IOObjectRelease.
  if (node->entry_refs == 0) b.entries.erase(node->id);
  return node->devices;
}

std::vector<std::shared_ptr<DeviceCore>> open_devices_locked(const Node& node) {
  // While one holder has seized the collection, the shared holders are pre-empted.
  const bool seized =
      std::any_of(node.holds.begin(), node.holds.end(), [](const Hold& h) { return h.seize; });
  std::vector<std::shared_ptr<DeviceCore>> out;
  for (const auto& device : node.devices) {
    const bool receives = std::any_of(node.holds.begin(), node.holds.end(), [&](const Hold& h) {
      return h.owner == device.get() && (h.seize || !seized);
    });
    if (receives) out.push_back(device);
  }
  return out;
}

}  // namespace sim::detail

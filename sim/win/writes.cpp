// Output reports: WriteFile's checks, the record of what reached the device, and collections whose
// writes are held back (a device that stops taking output reports), released by the test.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "win/objects.h"
#include "win/win_sim.h"

namespace sim::detail {

namespace {

// Collections whose writes stay pending, by node: a collection plugged again is not held. Guarded
// by win_mutex(); the weak references keep a freed node from being taken for a new one.
std::vector<std::weak_ptr<Node>>& held_nodes() {
  static std::vector<std::weak_ptr<Node>> instance;
  return instance;
}

bool same_node(const std::weak_ptr<Node>& held, const std::shared_ptr<Node>& node) {
  return !held.owner_before(node) && !node.owner_before(held);
}

bool is_held_locked(const std::shared_ptr<Node>& node) {
  auto& held = held_nodes();
  held.erase(std::remove_if(held.begin(), held.end(),
                            [](const std::weak_ptr<Node>& n) { return n.expired(); }),
             held.end());
  return std::any_of(held.begin(), held.end(),
                     [&](const std::weak_ptr<Node>& n) { return same_node(n, node); });
}

// Collections whose completed writes report a count short of the report, by node, with how many
// bytes short. Guarded by win_mutex().
std::vector<std::pair<std::weak_ptr<Node>, DWORD>>& short_nodes() {
  static std::vector<std::pair<std::weak_ptr<Node>, DWORD>> instance;
  return instance;
}

DWORD shortfall_locked(const std::shared_ptr<Node>& node) {
  for (const auto& entry : short_nodes()) {
    if (same_node(entry.first, node)) return entry.second;
  }
  return 0;
}

// What the device receives: the report id apart from the data after it.
void record_locked(PathState& state, const uint8_t* bytes, DWORD length) {
  state.written.push_back({1, bytes[0], std::vector<uint8_t>(bytes + 1, bytes + length)});
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

void sim::win_hold_writes(const std::string& path, bool on) {
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  std::shared_ptr<Node> node = find_plugged_locked(b, path);
  if (node == nullptr) return;
  std::lock_guard lock(win_mutex());
  auto& held = held_nodes();
  if (on) {
    if (!is_held_locked(node)) held.push_back(node);
    return;
  }
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const std::weak_ptr<Node>& n) { return same_node(n, node); }),
             held.end());
  // The device takes what it held back, in order; a write being cancelled is cancelled.
  PathState& state = b.paths[path];
  for (const auto& file : node->win_files) {
    for (const PendingWrite& write : file->pending_writes) {
      if (write.cancelling) {
        complete_locked(write.overlapped, kStatusCancelled, 0);
        continue;
      }
      record_locked(state, write.buffer, write.length);
      complete_locked(write.overlapped, kStatusSuccess, write.length);
    }
    file->pending_writes.clear();
  }
}

size_t sim::win_held_writes(const std::string& path) {
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  std::shared_ptr<Node> node = find_plugged_locked(b, path);
  if (node == nullptr) return 0;
  std::lock_guard lock(win_mutex());
  size_t count = 0;
  for (const auto& file : node->win_files) {
    for (const PendingWrite& write : file->pending_writes) count += write.cancelling ? 0 : 1;
  }
  return count;
}

extern "C" BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes_to_write,
                          LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard lock(win_mutex());
    WinFile* file = file_locked(handle);
    if (file == nullptr) return FALSE;
    if (overlapped == nullptr || buffer == nullptr || !(file->access & GENERIC_WRITE)) {
      set_last_error(overlapped == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (file->removed) {
      set_last_error(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    // An output report is exactly the collection's output length, report id first: any other
    // length is refused by the HID class driver.
    if (file->lengths.output == 0 || bytes_to_write != file->lengths.output) {
      set_last_error(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    // The id must be one the collection has: 0 for an unnumbered one.
    if (static_cast<const uint8_t*>(buffer)[0] != file->lengths.report_id) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    node = file->node;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  PathState& state = b.paths[*node->collection.path];
  std::lock_guard lock(win_mutex());
  WinFile* file = file_locked(handle);
  if (file == nullptr) return FALSE;  // closed meanwhile
  start_request_locked(overlapped);
  if (node->removed || state.fail_next_write || state.fail_writes) {
    state.fail_next_write = false;
    set_last_error(node->removed ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE);
    complete_locked(overlapped, node->removed ? kStatusDeviceNotConnected : kStatusUnsuccessful, 0);
    return FALSE;
  }
  if (is_held_locked(node)) {
    file->pending_writes.push_back({overlapped, bytes, bytes_to_write});
    set_last_error(ERROR_IO_PENDING);
    return FALSE;
  }
  record_locked(state, bytes, bytes_to_write);
  DWORD shortfall = std::min(shortfall_locked(node), bytes_to_write);
  return completed_at_once_locked(overlapped, bytes_to_write - shortfall, bytes_written);
}

void sim::win_short_write_counts(const std::string& path, unsigned long by) {
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  std::shared_ptr<Node> node = find_plugged_locked(b, path);
  if (node == nullptr) return;
  std::lock_guard lock(win_mutex());
  auto& nodes = short_nodes();
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const auto& entry) {
                               return entry.first.expired() || same_node(entry.first, node);
                             }),
              nodes.end());
  if (by > 0) nodes.emplace_back(node, static_cast<DWORD>(by));
}

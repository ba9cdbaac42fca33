// The in-process control surface of bus.h: what unit tests drive the local bus with.
#include "bus/state.h"
#include "bus/wire.h"

namespace sim {

using detail::Bus;
using detail::bus;

void reset() {
  // The connection goes first, so that no event of it lands in the model being emptied.
  detail::remote_disconnect();
  Bus& b = bus();
  {
    std::lock_guard lock(b.mu);
    for (const auto& node : b.plugged) {
      node->removed = true;
      node->holds.clear();
      if (node->entry_refs == 0) b.entries.erase(node->id);
    }
    b.plugged.clear();
    b.paths.clear();
    b.fail_manager = false;
    b.mode = detail::Mode::undecided;
  }
  // Every collection is removed now, so each wait on a held report ends within its slice: once
  // reset returns, none of them holds a run loop or a mode any more.
  detail::settle_writes();
}

void plug(const Collection& collection) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  // `false` marks the collection as local, so the remote client's unplug and drop paths leave it
  // alone. A path already on the bus leaves the model unchanged.
  detail::plug_locked(b, collection, false);
}

// Gathers the receivers under the lock and notifies them after releasing it; the shared pointers
// keep them alive in between. An unknown path leaves both lists empty and nothing happens.
void unplug(const std::string& path) {
  Bus& b = bus();
  std::vector<std::shared_ptr<detail::DeviceCore>> devices;
  std::vector<std::shared_ptr<detail::WinFile>> files;
  {
    std::lock_guard lock(b.mu);
    if (auto node = detail::find_plugged_locked(b, path)) {
      devices = detail::unplug_locked(b, node);
      files = node->win_files;
    }
  }
  for (const auto& device : devices) detail::notify_removal(device);
  for (const auto& file : files) detail::win_notify_removal(file);
}

void push_input(const std::string& path, const std::vector<uint8_t>& report) {
  Bus& b = bus();
  std::vector<std::shared_ptr<detail::DeviceCore>> devices;
  std::vector<std::shared_ptr<detail::WinFile>> files;
  {
    std::lock_guard lock(b.mu);
    if (auto node = detail::find_plugged_locked(b, path)) {
      // Only device objects with a hold that receives input are taken: once one holder has seized
      // the collection, the shared holders get nothing. The `win_files` are not filtered here.
      devices = detail::open_devices_locked(*node);
      files = node->win_files;
    }
  }
  for (const auto& device : devices) detail::notify_input(device, report);
  for (const auto& file : files) detail::win_notify_input(file, report);
}

void fail_next_write(const std::string& path) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  // Indexing creates the path's state when there is none, so a fault can be set before the
  // collection is plugged. Unplugging does not clear it; reset does.
  b.paths[path].fail_next_write = true;
}

void fail_writes(const std::string& path, bool on) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  b.paths[path].fail_writes = on;
}

void hold_writes(const std::string& path, bool on) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  b.paths[path].hold_writes = on;
}

void answer_feature(const std::string& path, const std::vector<uint8_t>& report) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  // Appended, so answers given by several calls accumulate in order instead of replacing one
  // another.
  b.paths[path].feature_answers.push_back(report);
}

void refuse_open(const std::string& path, bool on) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  b.paths[path].refuse_open = on;
}

void fail_manager(bool on) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  b.fail_manager = on;
}

std::vector<Written> written(const std::string& path) {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  // Uses find rather than indexing, so that asking about an unknown path adds no state for it.
  auto it = b.paths.find(path);
  return it == b.paths.end() ? std::vector<Written>{} : it->second.written;
}

bool is_open(const std::string& path) {
  Bus& b = bus();
  {
    std::lock_guard lock(b.mu);
    auto node = detail::find_plugged_locked(b, path);
    if (node && !node->holds.empty()) return true;
    // A local hold has already settled the answer above; only a mirrored bus has other clients to
    // ask about. The lock is released before the call because the reader thread needs it to apply
    // events that arrive ahead of the answer.
    if (b.mode != detail::Mode::remote) return false;
  }
  // Another client of the remote bus may hold it: only the server knows.
  auto answer = detail::remote_call({{"op", "is_open"}, {"path", path}});
  // No answer, as when the connection is down, counts as not open.
  return answer && wire::get_bool(*answer, "open", false);
}

long live_handles() {
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  long count = b.devices_alive;
  // Walks `entries` rather than `plugged`, because a removed collection stays there while
  // referenced: one unplugged with two references left still adds 2.
  for (const auto& [id, node] : b.entries) count += node->entry_refs;
  return count;
}

}  // namespace sim

// Owners scheduled on a run loop (the IOKit stand-in's devices and managers) and the work they
// post to it. An attached owner keeps its mode from being finished, not the loop alive.
#include <algorithm>

#include "cf/runloop_internal.h"

void cfsim_runloop_attach(CFRunLoopRef loop, CFStringRef mode, const void* owner) {
  __CFRunLoop* self = cfsim_runloop(loop, "cfsim_runloop_attach");
  std::u16string name = cfsim_string_units(mode);
  std::lock_guard<std::mutex> lock(self->mutex);
  if (self->ended) return;  // its thread is gone: nothing can be scheduled there
  cfsim_mode_make(self, mode, name).owners[owner] += 1;
}

long cfsim_runloop_owners(CFRunLoopRef loop, CFStringRef mode) {
  __CFRunLoop* self = cfsim_runloop(loop, "cfsim_runloop_owners");
  std::u16string name = cfsim_string_units(mode);
  std::lock_guard<std::mutex> lock(self->mutex);
  cfsim_mode* entry = cfsim_mode_find(self, name);
  return entry == nullptr ? 0 : static_cast<long>(entry->owners.size());
}

void cfsim_runloop_detach(CFRunLoopRef loop, CFStringRef mode, const void* owner) {
  __CFRunLoop* self = cfsim_runloop(loop, "cfsim_runloop_detach");
  std::u16string name = cfsim_string_units(mode);
  std::deque<cfsim_work> dropped;
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    cfsim_mode* entry = cfsim_mode_find(self, name);
    if (entry == nullptr) return;
    auto found = entry->owners.find(owner);
    if (found == entry->owners.end()) return;  // not attached: nothing to release
    if (--found->second == 0) {
      entry->owners.erase(found);
      // The owner's pending work would reach a detached owner: discard it.
      auto keep = std::stable_partition(
          self->work.begin(), self->work.end(),
          [&](const cfsim_work& w) { return !(w.owner == owner && w.mode == name); });
      std::move(keep, self->work.end(), std::back_inserter(dropped));
      self->work.erase(keep, self->work.end());
      cfsim_mode_erase_if_empty(self, name);
    }
  }
  // Work may hold references whose release calls back into this loop: drop it unlocked.
  dropped.clear();
}

void cfsim_runloop_post(CFRunLoopRef loop, CFStringRef mode, const void* owner,
                        std::function<void()> work) {
  __CFRunLoop* self = cfsim_runloop(loop, "cfsim_runloop_post");
  std::u16string name = cfsim_string_units(mode);
  {
    std::unique_lock<std::mutex> lock(self->mutex);
    cfsim_mode* entry = cfsim_mode_find(self, name);
    if (entry != nullptr && entry->owners.count(owner) != 0) {
      self->work.push_back({name, owner, std::move(work)});
      // The caller holds a reference to the loop, so it outlives the unlock. Woken after it, the
      // loop's thread finds the mutex free instead of sleeping on it once more.
      lock.unlock();
      self->changed.notify_all();
      return;
    }
  }
  // An owner that is not attached there would never see it run: the work is dropped here, as it
  // leaves this function, outside the lock.
}

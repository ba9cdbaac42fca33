// Version-0 run-loop sources: added to a loop's mode (which retains them), signalled from any
// thread, performed on the loop's own thread while it runs in that mode.
#include <algorithm>

#include "cf/runloop_internal.h"

__CFRunLoopSource* cfsim_runloop_source(CFRunLoopSourceRef source, const char* call) {
  return cfsim_as<__CFRunLoopSource>(source, cfsim_type_runloop_source, call);
}

void cfsim_runloop_source_finalize(cfsim_object* object) {
  auto* source = reinterpret_cast<__CFRunLoopSource*>(object);
  if (source->context.release != nullptr) source->context.release(source->context.info);
  delete source;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context) {
  (void)allocator;
  if (context == nullptr || context->version != 0) return nullptr;  // only version 0 here
  auto* source = new __CFRunLoopSource;
  source->order = order;
  source->context = *context;
  source->signalled.store(false);
  if (context->retain != nullptr) {
    source->context.info = const_cast<void*>(context->retain(context->info));
  }
  cfsim_init_object(&source->header, cfsim_type_runloop_source);
  return source;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
  __CFRunLoop* loop = cfsim_runloop(rl, "CFRunLoopAddSource");
  __CFRunLoopSource* self = cfsim_runloop_source(source, "CFRunLoopAddSource");
  std::u16string name = cfsim_string_units(mode);
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    if (loop->ended) return;  // its thread is gone: nothing can be added
    cfsim_mode& entry = cfsim_mode_make(loop, mode, name);
    // Adding a source twice to the same mode is a no-op, as on the platform.
    if (std::find(entry.sources.begin(), entry.sources.end(), self) == entry.sources.end()) {
      CFRetain(self);
      entry.sources.push_back(self);
      added = true;
    }
  }
  if (added && self->context.schedule != nullptr)
    self->context.schedule(self->context.info, rl, mode);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
  __CFRunLoop* loop = cfsim_runloop(rl, "CFRunLoopRemoveSource");
  __CFRunLoopSource* self = cfsim_runloop_source(source, "CFRunLoopRemoveSource");
  std::u16string name = cfsim_string_units(mode);
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    cfsim_mode* entry = cfsim_mode_find(loop, name);
    if (entry != nullptr) {
      auto found = std::find(entry->sources.begin(), entry->sources.end(), self);
      if (found != entry->sources.end()) {
        entry->sources.erase(found);
        cfsim_mode_erase_if_empty(loop, name);
        removed = true;
      }
    }
  }
  if (!removed) return;
  if (self->context.cancel != nullptr) self->context.cancel(self->context.info, rl, mode);
  CFRelease(self);  // may run the source's release callback: outside the loop's lock
}

// Only marks the source: as on the platform, a waiting loop looks at it once it is woken.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  cfsim_runloop_source(source, "CFRunLoopSourceSignal")->signalled.store(true);
}

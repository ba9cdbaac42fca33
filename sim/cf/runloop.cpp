// Run loops: one per thread, made on first use and freed when the thread ends, unless attached
// owners still hold it (attaching retains the loop), so no thread ever touches a freed loop.
#include <mutex>

#include "cf/runloop_internal.h"

namespace {

// The calling thread's reference to its own run loop, dropped when the thread ends.
struct thread_loop {
  CFRunLoopRef loop = nullptr;
  ~thread_loop() {
    if (loop != nullptr) CFRelease(loop);
  }
};
thread_local thread_loop current;

std::once_flag main_once;
std::atomic<CFRunLoopRef> main_loop{nullptr};

void capture_main() {
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  // Other threads may ask for the main loop at any time, even while the process exits, so the
  // process keeps it to the end; leak checks leave it out.
  CFRetain(loop);
  cfsim_uncount(&loop->header);
  main_loop.store(loop, std::memory_order_release);
}

// The process's first thread runs the static initialisers: its loop is the main one.
struct main_capture {
  main_capture() { std::call_once(main_once, capture_main); }
} capture_at_start;

}  // namespace

__CFRunLoop* cfsim_runloop(CFRunLoopRef loop, const char* call) {
  return cfsim_as<__CFRunLoop>(loop, cfsim_type_runloop, call);
}

void cfsim_runloop_finalize(cfsim_object* object) {
  auto* loop = reinterpret_cast<__CFRunLoop*>(object);
  // The last reference is gone: no thread runs, attaches to or posts to this loop any more. The
  // modes are taken out first, so a cancel callback that calls back in finds none.
  std::map<std::u16string, cfsim_mode> modes = std::move(loop->modes);
  loop->modes.clear();
  for (auto& entry : modes) {
    for (CFRunLoopSourceRef source : entry.second.sources) {
      if (source->context.cancel != nullptr) {
        source->context.cancel(source->context.info, loop, entry.second.name);
      }
      CFRelease(source);
    }
    CFRelease(entry.second.name);
  }
  delete loop;
}

cfsim_mode& cfsim_mode_make(__CFRunLoop* loop, CFStringRef mode, const std::u16string& name) {
  auto found = loop->modes.find(name);
  if (found != loop->modes.end()) return found->second;
  cfsim_mode& made = loop->modes[name];
  made.name = static_cast<CFStringRef>(CFRetain(mode));
  return made;
}

cfsim_mode* cfsim_mode_find(__CFRunLoop* loop, const std::u16string& name) {
  auto found = loop->modes.find(name);
  return found == loop->modes.end() ? nullptr : &found->second;
}

void cfsim_mode_erase_if_empty(__CFRunLoop* loop, const std::u16string& name) {
  auto found = loop->modes.find(name);
  if (found == loop->modes.end()) return;
  if (!found->second.sources.empty() || !found->second.owners.empty()) return;
  CFRelease(found->second.name);  // a string: its release calls nothing back
  loop->modes.erase(found);
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  if (current.loop == nullptr) {
    auto* loop = new __CFRunLoop;
    cfsim_init_object(&loop->header, cfsim_type_runloop);
    current.loop = loop;
  }
  return current.loop;
}

CFRunLoopRef CFRunLoopGetMain(void) {
  std::call_once(main_once, capture_main);
  return main_loop.load(std::memory_order_acquire);
}

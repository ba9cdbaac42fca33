// Run loops: one per thread, made on first use and finalised when the thread ends, as on the
// platform: its sources are removed, its scheduled owners dropped, and the loop is freed unless
// someone still holds a reference. Owners keep no reference (the platform keeps a raw pointer),
// so an owner that uses the loop after its thread ended is a fault, caught by cfsim_runloop.
#include <mutex>
#include <set>

#include "cf/runloop_internal.h"

namespace {

std::mutex live_mutex;                    // guards live_loops
std::set<const __CFRunLoop*> live_loops;  // every loop not yet freed

std::once_flag main_once;
std::atomic<CFRunLoopRef> main_loop{nullptr};

// Empties a loop whose thread has ended: sources cancelled and released, owners and their work
// dropped. Later additions are ignored.
void end_loop(__CFRunLoop* loop) {
  std::map<std::u16string, cfsim_mode> modes;
  std::deque<cfsim_work> work;
  {
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->ended = true;
    modes.swap(loop->modes);
    work.swap(loop->work);
  }
  work.clear();  // what the items hold is released outside the lock
  for (auto& entry : modes) {
    for (CFRunLoopSourceRef source : entry.second.sources) {
      if (source->context.cancel != nullptr) {
        source->context.cancel(source->context.info, loop, entry.second.name);
      }
      CFRelease(source);
    }
    CFRelease(entry.second.name);
  }
}

// The calling thread's reference to its own run loop: the loop ends with the thread. The main
// loop is the process's and stays.
struct thread_loop {
  CFRunLoopRef loop = nullptr;
  ~thread_loop() {
    if (loop == nullptr) return;
    if (loop != main_loop.load(std::memory_order_acquire)) end_loop(loop);
    CFRelease(loop);
  }
};
thread_local thread_loop current;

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
  if (loop != nullptr) {
    std::lock_guard<std::mutex> lock(live_mutex);
    if (live_loops.count(loop) == 0) cfsim_fail(call, "run loop freed when its thread ended");
  }
  return cfsim_as<__CFRunLoop>(loop, cfsim_type_runloop, call);
}

bool cfsim_runloop_is_main(const __CFRunLoop* loop) {
  return loop == main_loop.load(std::memory_order_acquire);
}

CFRunLoopRef cfsim_runloop_retain_live(CFRunLoopRef loop) {
  std::lock_guard<std::mutex> lock(live_mutex);
  if (loop == nullptr || live_loops.count(loop) == 0) return nullptr;
  // A loop whose count reached 0 is being finalised: it must not come back.
  long refs = loop->header.refs.load(std::memory_order_relaxed);
  while (refs > 0) {
    if (loop->header.refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed))
      return loop;
  }
  return nullptr;
}

void cfsim_runloop_finalize(cfsim_object* object) {
  auto* loop = reinterpret_cast<__CFRunLoop*>(object);
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    live_loops.erase(loop);
  }
  // The last reference is gone; a loop that never ended (its thread still runs, or it was never
  // any thread's) is emptied the same way.
  end_loop(loop);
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
    {
      std::lock_guard<std::mutex> lock(live_mutex);
      live_loops.insert(loop);
    }
    current.loop = loop;
  }
  return current.loop;
}

CFRunLoopRef CFRunLoopGetMain(void) {
  std::call_once(main_once, capture_main);
  return main_loop.load(std::memory_order_acquire);
}

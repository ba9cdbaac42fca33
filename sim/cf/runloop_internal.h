// Private to the CoreFoundation stand-in: the run loop and run-loop source layouts and the mode
// helpers that the run-loop files share.
#ifndef ORBELIN_SIM_CF_RUNLOOP_INTERNAL_H
#define ORBELIN_SIM_CF_RUNLOOP_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cf/cf_internal.h"

struct __CFRunLoopSource {
  cfsim_object header;
  CFIndex order;                   // lower orders are performed first
  CFRunLoopSourceContext context;  // a copy; `info` holds the reference `retain` gave
  std::atomic<bool> signalled;     // set from any thread, cleared just before `perform` runs
};

// What a run loop holds for one mode. A mode with neither sources nor owners is erased.
struct cfsim_mode {
  CFStringRef name;                         // one reference: the string it was first named by
  std::vector<CFRunLoopSourceRef> sources;  // one reference each, in the order added
  std::map<const void*, int> owners;        // attached owners, by attach count
};

// One posted work item; it runs only while its owner stays attached in its mode.
struct cfsim_work {
  std::u16string mode;
  const void* owner;
  std::function<void()> run;
};

// One activation of CFRunLoopRunInMode; a stop reaches only the innermost one.
struct cfsim_run {
  bool stopped = false;
};

struct __CFRunLoop {
  cfsim_object header;
  std::mutex mutex;                 // guards everything below; never held during a callback
  std::condition_variable changed;  // a post, a wake-up or a stop
  std::map<std::u16string, cfsim_mode> modes;  // by the mode name's content
  std::deque<cfsim_work> work;                 // posted items of every mode, oldest first
  std::vector<cfsim_run*> runs;                // running activations, innermost last
  bool woken = false;                          // a wake-up since the current pass started
  bool ended = false;  // its thread has exited: emptied, and nothing can be added any more
};

using cfsim_lock = std::unique_lock<std::mutex>;

// `loop` checked to be a run loop that still exists: using one that went with its thread ends
// the process, as the platform would crash.
__CFRunLoop* cfsim_runloop(CFRunLoopRef loop, const char* call);
bool cfsim_runloop_is_main(const __CFRunLoop* loop);
__CFRunLoopSource* cfsim_runloop_source(CFRunLoopSourceRef source, const char* call);

// The loop's entry for `name`, made (and `mode` retained as its name) when missing. Lock held.
cfsim_mode& cfsim_mode_make(__CFRunLoop* loop, CFStringRef mode, const std::u16string& name);
// The entry for `name`, or null. Lock held.
cfsim_mode* cfsim_mode_find(__CFRunLoop* loop, const std::u16string& name);
// Erases the entry for `name` when it has no source and no owner left. Lock held.
void cfsim_mode_erase_if_empty(__CFRunLoop* loop, const std::u16string& name);

#endif  // ORBELIN_SIM_CF_RUNLOOP_INTERNAL_H

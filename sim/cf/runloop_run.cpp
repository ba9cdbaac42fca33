// Running a run loop in a mode: signalled sources and posted work run on the loop's own thread,
// with the loop's lock dropped around every callback, since callbacks call back into the loop
// and into the IOKit stand-in.
#include <algorithm>
#include <chrono>

#include "cf/runloop_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A monotonic deadline, so that a change of the wall clock neither ends nor stretches a run.
clock_type::time_point deadline_after(CFTimeInterval seconds) {
  clock_type::time_point now = clock_type::now();
  if (!(seconds > 0)) return now;  // zero, negative or NaN: one look, no wait
  // Thirty years is forever here, and keeps the sum within the clock's range.
  seconds = std::min(seconds, 1e9);
  return now +
         std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

bool mode_is_empty(__CFRunLoop* loop, const std::u16string& name) {
  // The main thread's default mode always has the system's own sources on the platform.
  if (cfsim_runloop_is_main(loop) && name == u"kCFRunLoopDefaultMode") return false;
  cfsim_mode* mode = cfsim_mode_find(loop, name);
  return mode == nullptr || (mode->sources.empty() && mode->owners.empty());
}

bool has_source_signalled(__CFRunLoop* loop, const std::u16string& name) {
  cfsim_mode* mode = cfsim_mode_find(loop, name);
  if (mode == nullptr) return false;
  return std::any_of(mode->sources.begin(), mode->sources.end(),
                     [](CFRunLoopSourceRef s) { return s->signalled.load(); });
}

bool has_work(__CFRunLoop* loop, const std::u16string& name) {
  return std::any_of(loop->work.begin(), loop->work.end(),
                     [&](const cfsim_work& w) { return w.mode == name; });
}

bool still_added(__CFRunLoop* loop, const std::u16string& name, CFRunLoopSourceRef source) {
  cfsim_mode* mode = cfsim_mode_find(loop, name);
  return mode != nullptr &&
         std::find(mode->sources.begin(), mode->sources.end(), source) != mode->sources.end();
}

// The mode's signalled sources, lowest order first, each retained so that a callback that removes
// one cannot free it under us. Lock held.
std::vector<CFRunLoopSourceRef> signalled_sources(__CFRunLoop* loop, const std::u16string& name) {
  std::vector<CFRunLoopSourceRef> ready;
  cfsim_mode* mode = cfsim_mode_find(loop, name);
  if (mode == nullptr) return ready;
  for (CFRunLoopSourceRef source : mode->sources) {
    if (source->signalled.load())
      ready.push_back(static_cast<CFRunLoopSourceRef>(const_cast<void*>(CFRetain(source))));
  }
  std::stable_sort(ready.begin(), ready.end(),
                   [](CFRunLoopSourceRef a, CFRunLoopSourceRef b) { return a->order < b->order; });
  return ready;
}

// Performs the signalled sources; with `one_only`, at most one. Lock held on entry and exit.
bool perform_sources(__CFRunLoop* loop, const std::u16string& name, cfsim_lock& lock,
                     bool one_only) {
  std::vector<CFRunLoopSourceRef> ready = signalled_sources(loop, name);
  if (ready.empty()) return false;
  bool handled = false;
  for (CFRunLoopSourceRef source : ready) {
    if (one_only && handled) break;
    // An earlier callback may have removed it, or a nested run performed it already.
    if (!still_added(loop, name, source) || !source->signalled.exchange(false)) continue;
    handled = true;
    lock.unlock();
    if (source->context.perform != nullptr) source->context.perform(source->context.info);
    lock.lock();
  }
  lock.unlock();
  for (CFRunLoopSourceRef source : ready) CFRelease(source);
  lock.lock();
  return handled;
}

// Runs the oldest work item of the mode. Lock held on entry and exit.
bool run_one_work(__CFRunLoop* loop, const std::u16string& name, cfsim_lock& lock) {
  auto found = std::find_if(loop->work.begin(), loop->work.end(),
                            [&](const cfsim_work& w) { return w.mode == name; });
  if (found == loop->work.end()) return false;
  std::function<void()> run = std::move(found->run);
  loop->work.erase(found);
  lock.unlock();
  run();
  run = nullptr;  // what the item holds is released outside the lock too
  lock.lock();
  return true;
}

}  // namespace

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
  std::u16string name = cfsim_string_units(mode);
  __CFRunLoop* loop = cfsim_runloop(CFRunLoopGetCurrent(), "CFRunLoopRunInMode");
  clock_type::time_point deadline = deadline_after(seconds);
  cfsim_lock lock(loop->mutex);
  if (mode_is_empty(loop, name)) return kCFRunLoopRunFinished;
  // This activation, known to CFRunLoopStop while it runs; gone (lock held) on every return.
  cfsim_run run;
  loop->runs.push_back(&run);
  struct pop_run {
    __CFRunLoop* loop;
    ~pop_run() { loop->runs.pop_back(); }
  } popped{loop};
  for (;;) {
    loop->woken = false;
    bool handled = perform_sources(loop, name, lock, returnAfterSourceHandled);
    if (!(handled && returnAfterSourceHandled)) handled = run_one_work(loop, name, lock) || handled;
    if (!handled) {
      loop->changed.wait_until(lock, deadline, [&] {
        return loop->woken || run.stopped || has_source_signalled(loop, name) ||
               has_work(loop, name);
      });
    }
    // The platform's order of checks after each pass.
    if (handled && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    if (clock_type::now() >= deadline) return kCFRunLoopRunTimedOut;
    if (run.stopped) return kCFRunLoopRunStopped;
    if (mode_is_empty(loop, name)) return kCFRunLoopRunFinished;
  }
}

// Stops the innermost running activation; a loop that is not running is not affected at all,
// and its next run runs as usual.
void CFRunLoopStop(CFRunLoopRef rl) {
  __CFRunLoop* loop = cfsim_runloop(rl, "CFRunLoopStop");
  std::lock_guard<std::mutex> lock(loop->mutex);
  if (loop->runs.empty()) return;
  loop->runs.back()->stopped = true;
  loop->changed.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  __CFRunLoop* loop = cfsim_runloop(rl, "CFRunLoopWakeUp");
  std::lock_guard<std::mutex> lock(loop->mutex);
  loop->woken = true;
  loop->changed.notify_all();
}

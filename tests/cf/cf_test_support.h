// Helpers shared by the CoreFoundation stand-in's tests: one-shot events to wait on, a fresh
// thread per run-loop test, and a version-0 source that records how it was performed.
#ifndef ORBELIN_TESTS_CF_CF_TEST_SUPPORT_H
#define ORBELIN_TESTS_CF_CF_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cf/cf_sim.h"

namespace cftest {

// Generous: only a fault makes a test wait this long.
constexpr std::chrono::seconds patience{20};

// A one-shot event that threads wait on instead of sleeping.
class Event {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cond_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, patience, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool raised_ = false;
};

// Runs `body` on a thread of its own, so that it gets a run loop of its own, and joins it; the
// thread's run loop is gone once this returns.
inline void on_new_thread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a test source saw; `on_perform` runs inside the perform callback.
struct Probe {
  int performed = 0;
  std::thread::id thread;
  std::function<void()> on_perform;
};

inline void probe_perform(void* info) {
  auto* probe = static_cast<Probe*>(info);
  probe->performed += 1;
  probe->thread = std::this_thread::get_id();
  if (probe->on_perform) probe->on_perform();
}

inline CFRunLoopSourceRef make_source(Probe* probe, CFIndex order = 0) {
  CFRunLoopSourceContext context = {};
  context.info = probe;
  context.perform = probe_perform;
  return CFRunLoopSourceCreate(kCFAllocatorDefault, order, &context);
}

}  // namespace cftest

#endif  // ORBELIN_TESTS_CF_CF_TEST_SUPPORT_H

// Run-loop lifetime: a thread's loop is finalised with the thread, its sources removed and its
// owners dropped, whatever is still scheduled; the main loop is the first thread's for good.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cf_test_support.h"

namespace {

using cftest::Event;
using cftest::on_new_thread;
using cftest::Probe;

int releases = 0;
void count_release(const void*) {
  ++releases;
}

TEST(RunLoopLifetime, ThreadEndingWithASourceStillAddedLeaksNothing) {
  long start = cfsim_live_objects();
  int released_before = releases;
  on_new_thread([] {
    CFRunLoopSourceContext context = {};
    context.release = count_release;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, CFSTR("m"));
    CFRelease(source);
    CFRunLoopSourceSignal(source);  // still alive: the loop holds it
  });
  EXPECT_EQ(releases, released_before + 1);
  EXPECT_EQ(cfsim_live_objects(), start);
}

// An owner still attached does not keep the loop: it goes with its thread, and an owner that
// detaches from it afterwards (as a device unscheduled too late) uses a freed loop.
TEST(RunLoopLifetime, ThreadEndFreesTheLoopWhateverIsStillScheduled) {
  long start = cfsim_live_objects();
  int released_before = releases;
  const int device = 0;
  CFRunLoopRef loop = nullptr;
  on_new_thread([&] {
    loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &device);
    CFRunLoopSourceContext context = {};
    context.release = count_release;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(loop, source, CFSTR("m"));
    CFRelease(source);
  });
  EXPECT_EQ(releases, released_before + 1) << "the source went with the loop";
  EXPECT_EQ(cfsim_live_objects(), start);
  EXPECT_EQ(cfsim_runloop_retain_live(loop), nullptr);
  EXPECT_DEATH(cfsim_runloop_detach(loop, CFSTR("m"), &device),
               "cfsim_runloop_detach: run loop freed when its thread ended");
}

// A loop someone still holds is emptied at its thread's end all the same, and takes nothing new.
TEST(RunLoopLifetime, HeldLoopIsEmptiedWhenItsThreadEnds) {
  const int device = 0;
  CFRunLoopRef loop = nullptr;
  on_new_thread([&] {
    loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent())));
    cfsim_runloop_attach(loop, CFSTR("m"), &device);
  });
  EXPECT_EQ(cfsim_runloop_owners(loop, CFSTR("m")), 0);
  cfsim_runloop_attach(loop, CFSTR("m"), &device);
  EXPECT_EQ(cfsim_runloop_owners(loop, CFSTR("m")), 0);
  bool ran = false;
  cfsim_runloop_post(loop, CFSTR("m"), &device, [&ran] { ran = true; });
  cfsim_runloop_detach(loop, CFSTR("m"), &device);
  CFRelease(loop);
  EXPECT_FALSE(ran);
}

// The backend's device thread, many times over: a stop source and a scheduled device on a
// private mode, stopped from another thread; some devices are still scheduled when the thread
// ends, and the loop drops them.
TEST(RunLoopLifetime, ThousandsOfDeviceThreadsLeaveNothingBehind) {
  long start = cfsim_live_objects();
  for (int round = 0; round < 1000; ++round) {
    const int device = 0;
    bool leave_scheduled = round % 2 == 1;
    CFRunLoopRef loop = nullptr;
    CFRunLoopSourceRef stop_source = nullptr;
    Event ready, closed;
    Probe probe;
    std::thread thread([&] {
      CFStringRef mode =
          CFStringCreateWithCString(kCFAllocatorDefault, "ORBLHID_test", kCFStringEncodingASCII);
      loop = CFRunLoopGetCurrent();
      cfsim_runloop_attach(loop, mode, &device);
      probe.on_perform = [&loop] { CFRunLoopStop(loop); };
      stop_source = cftest::make_source(&probe);
      CFRunLoopAddSource(loop, stop_source, mode);
      ready.raise();
      EXPECT_EQ(CFRunLoopRunInMode(mode, 1000, false), kCFRunLoopRunStopped);
      if (!leave_scheduled) cfsim_runloop_detach(loop, mode, &device);
      CFRelease(mode);
      // The stop barrier: the closer may still be waking this loop, so it must outlive that.
      EXPECT_TRUE(closed.wait());
    });
    ASSERT_TRUE(ready.wait());
    CFRunLoopSourceSignal(stop_source);
    CFRunLoopWakeUp(loop);
    closed.raise();
    thread.join();
    CFRelease(stop_source);
    ASSERT_EQ(probe.performed, 1);
    ASSERT_EQ(cfsim_live_objects(), start) << "round " << round;
  }
}

TEST(RunLoopLifetime, MainLoopIsTheFirstThreadsFromAnyThread) {
  // The tests run on the process's first thread.
  CFRunLoopRef main_loop = CFRunLoopGetCurrent();
  EXPECT_EQ(CFRunLoopGetMain(), main_loop);
  long start = cfsim_live_objects();
  const int owner = 0;
  cfsim_runloop_attach(main_loop, kCFRunLoopDefaultMode, &owner);
  std::thread::id ran_on;
  on_new_thread([&] {
    EXPECT_EQ(CFRunLoopGetMain(), main_loop);
    EXPECT_NE(CFRunLoopGetCurrent(), main_loop);
    cfsim_runloop_post(CFRunLoopGetMain(), kCFRunLoopDefaultMode, &owner,
                       [&ran_on] { ran_on = std::this_thread::get_id(); });
  });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  cfsim_runloop_detach(main_loop, kCFRunLoopDefaultMode, &owner);
  EXPECT_EQ(cfsim_live_objects(), start);
}

}  // namespace

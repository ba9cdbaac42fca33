// Version-0 sources: signalled from anywhere, performed on the loop's own thread, only while it
// runs in the source's mode, and never with the loop's lock held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cf_test_support.h"

namespace {

using cftest::Event;
using cftest::on_new_thread;
using cftest::Probe;

TEST(RunLoopSources, PerformedOnTheLoopsThreadAfterASignalAndAWakeUpFromElsewhere) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Probe probe;
    probe.on_perform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
    CFRunLoopSourceRef source = cftest::make_source(&probe);
    CFRunLoopAddSource(loop, source, CFSTR("m"));
    // A second source tells the other thread that the loop is running.
    Event running;
    Probe started;
    started.on_perform = [&running] { running.raise(); };
    CFRunLoopSourceRef starter = cftest::make_source(&started);
    CFRunLoopAddSource(loop, starter, CFSTR("m"));
    CFRunLoopSourceSignal(starter);
    std::thread signaller([&] {
      ASSERT_TRUE(running.wait());
      CFRunLoopSourceSignal(source);
      CFRunLoopWakeUp(loop);
    });
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, false), kCFRunLoopRunStopped);
    signaller.join();
    EXPECT_EQ(probe.performed, 1);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
    for (CFRunLoopSourceRef s : {source, starter}) {
      CFRunLoopRemoveSource(loop, s, CFSTR("m"));
      CFRelease(s);
    }
  });
}

TEST(RunLoopSources, PerformedOnlyWhileRunningInTheirMode) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Probe probe;
    CFRunLoopSourceRef source = cftest::make_source(&probe);
    CFRunLoopAddSource(loop, source, CFSTR("mine"));
    Probe other_probe;
    CFRunLoopSourceRef other = cftest::make_source(&other_probe);
    CFRunLoopAddSource(loop, other, CFSTR("other"));

    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("other"), 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(probe.performed, 0);
    // Still signalled: the first run in its own mode performs it, once.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("mine"), 60, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(probe.performed, 1);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("mine"), 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(probe.performed, 1);
    EXPECT_EQ(other_probe.performed, 0);

    // A source removed while signalled is not performed.
    CFRunLoopSourceSignal(source);
    CFRunLoopRemoveSource(loop, source, CFSTR("mine"));
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("mine"), 0.05, false), kCFRunLoopRunFinished);
    EXPECT_EQ(probe.performed, 1);
    CFRunLoopRemoveSource(loop, other, CFSTR("other"));
    CFRelease(source);
    CFRelease(other);
  });
}

TEST(RunLoopSources, LowerOrderIsPerformedFirst) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    std::string seen;
    Probe late, early;
    late.on_perform = [&seen] { seen += "late "; };
    early.on_perform = [&seen] { seen += "early "; };
    CFRunLoopSourceRef late_source = cftest::make_source(&late, 5);
    CFRunLoopSourceRef early_source = cftest::make_source(&early, -1);
    CFRunLoopAddSource(loop, late_source, CFSTR("m"));
    CFRunLoopAddSource(loop, early_source, CFSTR("m"));
    CFRunLoopSourceSignal(late_source);
    CFRunLoopSourceSignal(early_source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(seen, "early late ");
    for (CFRunLoopSourceRef s : {late_source, early_source}) {
      CFRunLoopRemoveSource(loop, s, CFSTR("m"));
      CFRelease(s);
    }
  });
}

// Callbacks call back into the loop (and, in the IOKit stand-in, into devices that post to it):
// none of this may wait on the loop's own lock.
TEST(RunLoopSources, PerformMayCallBackIntoTheLoop) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int owner = 0;
    int work_ran = 0;
    Probe probe;
    CFRunLoopSourceRef source = cftest::make_source(&probe);
    probe.on_perform = [&] {
      CFRunLoopRemoveSource(loop, source, CFSTR("m"));
      CFRunLoopAddSource(loop, source, CFSTR("m"));
      CFRunLoopWakeUp(loop);
      cfsim_runloop_attach(loop, CFSTR("m"), &owner);
      cfsim_runloop_post(loop, CFSTR("m"), &owner, [&] {
        ++work_ran;
        cfsim_runloop_detach(loop, CFSTR("m"), &owner);
        CFRunLoopStop(loop);
      });
      EXPECT_EQ(CFRunLoopRunInMode(CFSTR("nested"), 0, false), kCFRunLoopRunFinished);
    };
    CFRunLoopAddSource(loop, source, CFSTR("m"));
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, false), kCFRunLoopRunStopped);
    EXPECT_EQ(probe.performed, 1);
    EXPECT_EQ(work_ran, 1);
    CFRunLoopRemoveSource(loop, source, CFSTR("m"));
    CFRelease(source);
  });
}

// The context callbacks: info retained at creation and released with the source; schedule and
// cancel as the source joins and leaves a mode.
struct Tracked {
  std::vector<std::string> calls;
};

const void* tracked_retain(const void* info) {
  static_cast<Tracked*>(const_cast<void*>(info))->calls.push_back("retain");
  return info;
}
void tracked_release(const void* info) {
  static_cast<Tracked*>(const_cast<void*>(info))->calls.push_back("release");
}
void tracked_schedule(void* info, CFRunLoopRef, CFStringRef mode) {
  static_cast<Tracked*>(info)->calls.push_back("schedule " +
                                               std::string(CFStringGetLength(mode), '.'));
}
void tracked_cancel(void* info, CFRunLoopRef, CFStringRef) {
  static_cast<Tracked*>(info)->calls.push_back("cancel");
}

TEST(RunLoopSources, ContextCallbacksFollowTheSourcesLife) {
  Tracked tracked;
  on_new_thread([&tracked] {
    CFRunLoopSourceContext context = {};
    context.info = &tracked;
    context.retain = tracked_retain;
    context.release = tracked_release;
    context.schedule = tracked_schedule;
    context.cancel = tracked_cancel;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, CFSTR("abc"));
    CFRunLoopAddSource(loop, source, CFSTR("abc"));  // already there: no second schedule
    CFRunLoopRemoveSource(loop, source, CFSTR("abc"));
    CFRunLoopRemoveSource(loop, source, CFSTR("abc"));  // not there any more: no second cancel
    CFRunLoopAddSource(loop, source, CFSTR("abc"));
    CFRelease(source);
    // The loop still holds it; the thread's end frees the loop, which cancels and releases it.
  });
  EXPECT_EQ(tracked.calls, (std::vector<std::string>{"retain", "schedule ...", "cancel",
                                                     "schedule ...", "cancel", "release"}));
}

TEST(RunLoopSources, OnlyVersionZeroIsMade) {
  CFRunLoopSourceContext context = {};
  context.version = 1;
  EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context), nullptr);
  EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, nullptr), nullptr);
}

}  // namespace

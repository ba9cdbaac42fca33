// The four results of CFRunLoopRunInMode, each from the situation that means it, and stopping.
// Every test runs its loop on a thread of its own, so it starts from a fresh run loop.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "cf_test_support.h"

namespace {

using cftest::Event;
using cftest::on_new_thread;
using cftest::Probe;
using cftest::seconds_since;
using clock_type = std::chrono::steady_clock;

const int owner = 0;  // any address serves as an owner

TEST(RunLoopResults, EmptyModeFinishesAtOnce) {
  on_new_thread([] {
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("empty"), 30, false), kCFRunLoopRunFinished);
    // Sources and owners of another mode do not count for this one.
    cfsim_runloop_attach(CFRunLoopGetCurrent(), CFSTR("other"), &owner);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("empty"), 30, false), kCFRunLoopRunFinished);
    cfsim_runloop_detach(CFRunLoopGetCurrent(), CFSTR("other"), &owner);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("other"), 30, false), kCFRunLoopRunFinished);
    EXPECT_LT(seconds_since(start), 10);
  });
}

TEST(RunLoopResults, ModeThatEmptiesWhileRunningFinishes) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    cfsim_runloop_post(loop, CFSTR("m"), &owner,
                       [loop] { cfsim_runloop_detach(loop, CFSTR("m"), &owner); });
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 30, false), kCFRunLoopRunFinished);
  });
}

TEST(RunLoopResults, TimesOutWhenNothingHappens) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.2, false), kCFRunLoopRunTimedOut);
    EXPECT_GE(seconds_since(start), 0.2);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0, false), kCFRunLoopRunTimedOut);
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

TEST(RunLoopResults, ModesAreComparedByContent) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFStringRef made =
        CFStringCreateWithCString(kCFAllocatorDefault, "ORBLHID_0x1", kCFStringEncodingASCII);
    cfsim_runloop_attach(loop, made, &owner);
    CFRelease(made);  // the loop keeps what it needs of the name
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("ORBLHID_0x1"), 0.01, false), kCFRunLoopRunTimedOut);
    cfsim_runloop_detach(loop, CFSTR("ORBLHID_0x1"), &owner);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("ORBLHID_0x1"), 0.01, false), kCFRunLoopRunFinished);
  });
}

TEST(RunLoopResults, HandledSourceOnlyWhenAskedToReturnAfterOne) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    int ran = 0;
    for (int i = 0; i < 2; ++i) cfsim_runloop_post(loop, CFSTR("m"), &owner, [&ran] { ++ran; });
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 30, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 30, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(ran, 2);
    // Not asked to return: it handles what comes and runs on until its time passes.
    for (int i = 0; i < 2; ++i) cfsim_runloop_post(loop, CFSTR("m"), &owner, [&ran] { ++ran; });
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.1, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(ran, 4);
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

TEST(RunLoopResults, StopFromAnotherThreadEndsAWait) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    Event running;
    cfsim_runloop_post(loop, CFSTR("m"), &owner, [&running] { running.raise(); });
    std::thread stopper([&] {
      ASSERT_TRUE(running.wait());
      CFRunLoopStop(loop);
    });
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, false), kCFRunLoopRunStopped);
    EXPECT_LT(seconds_since(start), 30);
    stopper.join();
    // The stop was used up by that run.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.01, false), kCFRunLoopRunTimedOut);
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

TEST(RunLoopResults, StopFromAPerformCallbackOnTheLoopsThread) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Probe probe;
    probe.on_perform = [] { CFRunLoopStop(CFRunLoopGetCurrent()); };
    CFRunLoopSourceRef source = cftest::make_source(&probe);
    CFRunLoopAddSource(loop, source, CFSTR("m"));
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, false), kCFRunLoopRunStopped);
    EXPECT_EQ(probe.performed, 1);
    CFRunLoopRemoveSource(loop, source, CFSTR("m"));
    CFRelease(source);
  });
}

// As on the platform, a stop reaches only a run under way: one made while the loop is idle is
// lost, so a caller that needs the loop to end must signal a source instead.
TEST(RunLoopResults, StopWhileNotRunningIsLost) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Probe probe;
    CFRunLoopSourceRef source = cftest::make_source(&probe);
    CFRunLoopAddSource(loop, source, CFSTR("m"));
    std::thread([loop] { CFRunLoopStop(loop); }).join();
    CFRunLoopStop(loop);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.05, false), kCFRunLoopRunTimedOut);
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(probe.performed, 1);
    CFRunLoopRemoveSource(loop, source, CFSTR("m"));
    CFRelease(source);
  });
}

// A stop made from a callback of a nested run ends that run only.
TEST(RunLoopResults, StopEndsOnlyTheInnermostRun) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Probe inner, outer;
    CFRunLoopSourceRef inner_source = cftest::make_source(&inner);
    CFRunLoopSourceRef outer_source = cftest::make_source(&outer);
    CFRunLoopAddSource(loop, inner_source, CFSTR("inner"));
    CFRunLoopAddSource(loop, outer_source, CFSTR("outer"));
    inner.on_perform = [loop] { CFRunLoopStop(loop); };
    CFRunLoopRunResult nested = 0;
    outer.on_perform = [&] {
      CFRunLoopSourceSignal(inner_source);
      nested = CFRunLoopRunInMode(CFSTR("inner"), 60, false);
    };
    CFRunLoopSourceSignal(outer_source);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("outer"), 0.1, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(nested, kCFRunLoopRunStopped);
    for (auto [source, mode] :
         {std::pair{inner_source, CFSTR("inner")}, std::pair{outer_source, CFSTR("outer")}}) {
      CFRunLoopRemoveSource(loop, source, mode);
      CFRelease(source);
    }
  });
}

// The main thread's default mode holds the system's own sources on the platform: never finished.
TEST(RunLoopResults, MainLoopsDefaultModeNeverFinishes) {
  ASSERT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());  // the tests run on the first thread
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("empty"), 0.01, false), kCFRunLoopRunFinished);
  on_new_thread([] {
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunFinished);
  });
}

TEST(RunLoopResults, WakeUpWithNothingToDoDoesNotEndTheRun) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    std::atomic<bool> done{false};
    std::thread waker([&] {
      while (!done) CFRunLoopWakeUp(loop);
    });
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.2, false), kCFRunLoopRunTimedOut);
    EXPECT_GE(seconds_since(start), 0.2);
    done = true;
    waker.join();
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

}  // namespace

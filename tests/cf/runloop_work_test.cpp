// Work posted for an attached owner: run in order on the loop's thread while it runs in the
// owner's mode, and discarded, unrun, once the owner is detached.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cf_test_support.h"

namespace {

using cftest::on_new_thread;

// Records its own destruction; a destructor may call back into the loop, as an IOKit device's
// last release does.
struct Guard {
  std::function<void()> on_destroy;
  // Runs when the last shared_ptr to the Guard lets go, which is how the tests see that a work
  // item holding one was destroyed. The check matters: calling an empty std::function throws, and
  // a throw out of a destructor ends the process.
  ~Guard() {
    if (on_destroy) on_destroy();
  }
};

TEST(RunLoopWork, RunsInOrderOnTheLoopsThread) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int owner = 0;
    // Attaching comes before any post, since work posted for an owner that is not attached is
    // dropped rather than kept for later.
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
      for (int i = 0; i < 5; ++i) {
        cfsim_runloop_post(loop, CFSTR("m"), &owner, [&order, &threads, i] {
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        });
      }
    });
    // Joined before the run starts, so all five items are already queued, and the vectors are
    // touched only by the loop's thread and need no lock.
    poster.join();
    // Not told to return after one item, the run handles all five. The owner is still attached, so
    // the mode is not empty and the run lasts until its time is up.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

TEST(RunLoopWork, RunsOnlyWhileTheLoopRunsInItsMode) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // Both hold 0, yet they are two owners: an owner is known by its address, not its value.
    const int device = 0, manager = 0;
    cfsim_runloop_attach(loop, CFSTR("device"), &device);
    cfsim_runloop_attach(loop, kCFRunLoopDefaultMode, &manager);
    int ran = 0;
    cfsim_runloop_post(loop, CFSTR("device"), &device, [&ran] { ++ran; });
    // Running another mode must neither run the item nor lose it; the run in its own mode further
    // down still finds it.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("device"), 60, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(ran, 1);
    cfsim_runloop_detach(loop, CFSTR("device"), &device);
    cfsim_runloop_detach(loop, kCFRunLoopDefaultMode, &manager);
  });
}

TEST(RunLoopWork, DetachDiscardsPendingWorkUnrunOutsideTheLock) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int gone = 0, staying = 0;
    cfsim_runloop_attach(loop, CFSTR("m"), &gone);
    cfsim_runloop_attach(loop, CFSTR("m"), &staying);
    int ran_gone = 0, ran_staying = 0, destroyed = 0;
    auto guard = std::make_shared<Guard>();
    guard->on_destroy = [&destroyed, loop] {
      ++destroyed;
      CFRunLoopWakeUp(loop);  // would deadlock if the work were dropped with the lock held
    };
    // The item captures a copy of guard. Once the test resets its own pointer, the queued item
    // holds the last reference, so the Guard dies exactly when the item is dropped.
    cfsim_runloop_post(loop, CFSTR("m"), &gone, [&ran_gone, guard] { ++ran_gone; });
    cfsim_runloop_post(loop, CFSTR("m"), &staying, [&ran_staying] { ++ran_staying; });
    guard.reset();
    cfsim_runloop_detach(loop, CFSTR("m"), &gone);
    // Checked before the loop runs: detach itself destroys the pending item, on the calling
    // thread, instead of leaving that to a later run.
    EXPECT_EQ(destroyed, 1);
    // The owner that stays keeps the mode from being empty, so this run times out instead of
    // finishing, and its item still runs.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(ran_gone, 0);
    EXPECT_EQ(ran_staying, 1);
    cfsim_runloop_detach(loop, CFSTR("m"), &staying);
  });
}

TEST(RunLoopWork, OwnerStaysAttachedUntilEveryAttachIsUndone) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int owner = 0;
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    int ran = 0;
    cfsim_runloop_post(loop, CFSTR("m"), &owner, [&ran] { ++ran; });
    // Undoes one attach of two, so the owner still counts as attached and its pending item
    // survives.
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(ran, 1);
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
    // The second detach took the last attachment, so the mode is empty and the run finishes at
    // once.
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.01, false), kCFRunLoopRunFinished);
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);  // once too often: ignored
  });
}

TEST(RunLoopWork, PostForAnOwnerNotAttachedIsDroppedAtOnce) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int attached = 0, stranger = 0;
    cfsim_runloop_attach(loop, CFSTR("m"), &attached);
    int ran = 0, destroyed = 0;
    auto guard = std::make_shared<Guard>();
    guard->on_destroy = [&destroyed] { ++destroyed; };
    cfsim_runloop_post(loop, CFSTR("m"), &stranger, [&ran, guard] { ++ran; });
    // Attachment holds per mode: this owner is attached to "m" only, so a post to "other" is
    // dropped just like the stranger's.
    cfsim_runloop_post(loop, CFSTR("other"), &attached, [&ran, guard] { ++ran; });
    guard.reset();
    // Both dropped items shared one Guard, so the count is 1, and it reaches 1 only if neither
    // item is still held.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 0.05, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(ran, 0);
    cfsim_runloop_detach(loop, CFSTR("m"), &attached);
  });
}

// Many threads posting while the loop runs: every item runs once, each poster's in its order.
TEST(RunLoopWork, ConcurrentPostersWhileRunning) {
  on_new_thread([] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    const int owner = 0;
    cfsim_runloop_attach(loop, CFSTR("m"), &owner);
    constexpr int posters = 4, items = 500;
    // seen and total have no lock because the items that change them all run on the loop's thread;
    // the posters only queue.
    std::vector<std::vector<int>> seen(posters);
    int total = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < items; ++i) {
          cfsim_runloop_post(loop, CFSTR("m"), &owner, [&, p, i] {
            seen[p].push_back(i);
            // The last of 4 * 500 = 2000 items stops the loop. It runs inside the run, so the stop
            // is not lost, and a single lost item would show as a timeout instead of a stop.
            if (++total == posters * items) CFRunLoopStop(loop);
          });
        }
      });
    }
    EXPECT_EQ(CFRunLoopRunInMode(CFSTR("m"), 60, false), kCFRunLoopRunStopped);
    for (std::thread& thread : threads) thread.join();
    for (int p = 0; p < posters; ++p) {
      ASSERT_EQ(seen[p].size(), static_cast<size_t>(items));
      for (int i = 0; i < items; ++i) EXPECT_EQ(seen[p][i], i);
    }
    cfsim_runloop_detach(loop, CFSTR("m"), &owner);
  });
}

}  // namespace

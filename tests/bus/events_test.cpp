// Input reports and removals reach callbacks only as work on the run loop and mode where the
// device object is scheduled, and only while it is scheduled, registered and (for input) open;
// the buffer, the callback sets and the queued reports follow the platform's rules at
// unregistration, a second registration, a close and an unschedule.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "bus_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;

const std::vector<uint8_t> kReport = [] {
  std::vector<uint8_t> r(64);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i + 1);
  return r;
}();

class EventsTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    sim::plug(Reader());
    sim::plug(Mouse());
  }
  // An open device object of `path`, listening with `recorder` and scheduled on `loop`.
  IOHIDDeviceRef Listening(const std::string& path, Recorder& recorder, LoopThread& loop) {
    IOHIDDeviceRef device = DeviceAt(path);
    EXPECT_EQ(IOHIDDeviceOpen(device, kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
    recorder.Listen(device);
    IOHIDDeviceScheduleWithRunLoop(device, loop.loop(), loop.mode());
    return device;
  }
};

TEST_F(EventsTest, InputRunsOnTheScheduledLoopsThread) {
  LoopThread loop;
  Recorder recorder;
  Device device(Listening(kReader, recorder, loop));
  sim::push_input(kReader, kReport);
  ASSERT_TRUE(recorder.WaitInputs(1));
  const auto call = recorder.Input(0);
  EXPECT_EQ(call.thread, loop.id());
  EXPECT_EQ(call.sender, device.get());
  EXPECT_EQ(call.type, kIOHIDReportTypeInput);
  EXPECT_EQ(call.report, kReport);
}

TEST_F(EventsTest, ReportIsCutToTheRegisteredBuffer) {
  LoopThread loop;
  Recorder recorder;
  Device device(Listening(kReader, recorder, loop));
  recorder.Listen(device.get(), 10);
  sim::push_input(kReader, kReport);
  ASSERT_TRUE(recorder.WaitInputs(1));
  EXPECT_EQ(recorder.Input(0).report, std::vector<uint8_t>(kReport.begin(), kReport.begin() + 10));
}

// Ways a device object gets no input. A second, listening device on the same loop is the
// witness: work runs in order, so once the witness has its report the first would have had its.
enum class Silenced { Unscheduled, NullCallback, Closed, NeverOpened };
const char* const kSilencedNames[] = {"Unscheduled", "NullCallback", "Closed", "NeverOpened"};

void PrintTo(Silenced way, std::ostream* os) {
  *os << kSilencedNames[static_cast<int>(way)];
}

class SilencedTest : public EventsTest, public ::testing::WithParamInterface<Silenced> {};

TEST_P(SilencedTest, GetsNoInput) {
  LoopThread loop;
  Recorder silent, witness;
  Device device(DeviceAt(kReader));
  if (GetParam() != Silenced::NeverOpened) {
    ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  }
  silent.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  Device other(Listening(kMouse, witness, loop));

  switch (GetParam()) {
    case Silenced::Unscheduled:
      IOHIDDeviceUnscheduleFromRunLoop(device.get(), loop.loop(), loop.mode());
      break;
    case Silenced::NullCallback:
      // Unregistration matches the context it was registered with.
      IOHIDDeviceRegisterInputReportCallback(device.get(), silent.buffer, 64, nullptr, &silent);
      break;
    case Silenced::Closed:
      ASSERT_EQ(IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
      break;
    default:
      break;
  }
  sim::push_input(kReader, kReport);
  sim::push_input(kMouse, {1, 2, 3, 4});
  ASSERT_TRUE(witness.WaitInputs(1));
  EXPECT_EQ(silent.InputCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, SilencedTest,
                         ::testing::Values(Silenced::Unscheduled, Silenced::NullCallback,
                                           Silenced::Closed, Silenced::NeverOpened),
                         [](const ::testing::TestParamInfo<Silenced>& info) {
                           return std::string(kSilencedNames[static_cast<int>(info.param)]);
                         });

// Unregistering leaves the buffer with the platform: each report is still copied into it (with
// no one called) until the object is closed, so a caller that freed it earlier is written to.
TEST_F(EventsTest, UnregisteredInputStillFillsTheBufferUntilClosed) {
  LoopThread loop;
  Recorder recorder, witness;
  Device device(Listening(kReader, recorder, loop));
  Device other(Listening(kMouse, witness, loop));
  IOHIDDeviceRegisterInputReportCallback(device.get(), recorder.buffer, 64, nullptr, &recorder);
  sim::push_input(kReader, kReport);
  sim::push_input(kMouse, {1});
  ASSERT_TRUE(witness.WaitInputs(1));
  EXPECT_EQ(recorder.InputCount(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(recorder.buffer, recorder.buffer + 64), kReport);

  ASSERT_EQ(IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  std::fill(std::begin(recorder.buffer), std::end(recorder.buffer), uint8_t{0});
  sim::push_input(kReader, kReport);
  sim::push_input(kMouse, {2});
  ASSERT_TRUE(witness.WaitInputs(2));
  EXPECT_EQ(std::vector<uint8_t>(recorder.buffer, recorder.buffer + 64), std::vector<uint8_t>(64))
      << "written after the close";
}

// What a second registration with the same context calls and where it copies.
struct TwoCallbacks {
  std::mutex mu;
  std::vector<std::pair<int, uint8_t*>> calls;  // which callback, and the buffer it was given
  template <int Which>
  static void Record(void* context, IOReturn, void*, IOHIDReportType, uint32_t, uint8_t* report,
                     CFIndex) {
    auto* self = static_cast<TwoCallbacks*>(context);
    std::lock_guard lock(self->mu);
    self->calls.emplace_back(Which, report);
  }
};

// The platform's set compares entries by context: the first callback stays, and only the buffer
// is the new one.
TEST_F(EventsTest, RegisteringAContextAgainKeepsItsCallbackAndTakesTheNewBuffer) {
  LoopThread loop;
  Recorder witness;
  TwoCallbacks two;
  uint8_t first[64] = {}, second[64] = {};
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  IOHIDDeviceRegisterInputReportCallback(device.get(), first, 64, TwoCallbacks::Record<1>, &two);
  IOHIDDeviceRegisterInputReportCallback(device.get(), second, 64, TwoCallbacks::Record<2>, &two);
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  Device other(Listening(kMouse, witness, loop));
  sim::push_input(kReader, kReport);
  sim::push_input(kMouse, {1});
  ASSERT_TRUE(witness.WaitInputs(1));
  std::lock_guard lock(two.mu);
  ASSERT_EQ(two.calls.size(), 1u);
  EXPECT_EQ(two.calls[0].first, 1) << "the second callback replaced the first";
  EXPECT_EQ(two.calls[0].second, second);
  EXPECT_EQ(std::vector<uint8_t>(second, second + 64), kReport);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 64), std::vector<uint8_t>(64));
}

// A close lets go of both callback sets: opened again, the object hears neither input nor its
// removal until it registers anew.
TEST_F(EventsTest, CloseForgetsTheCallbacks) {
  LoopThread loop;
  Recorder recorder, witness;
  Device device(Listening(kReader, recorder, loop));
  Device other(Listening(kMouse, witness, loop));
  ASSERT_EQ(IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  sim::push_input(kReader, kReport);
  sim::unplug(kReader);
  sim::unplug(kMouse);
  ASSERT_TRUE(witness.WaitRemovals(1));
  EXPECT_EQ(recorder.InputCount(), 0u);
  EXPECT_EQ(recorder.RemovalCount(), 0u);
}

// A buffer of 0 bytes (a collection without "MaxInputReportSize") still gets the calls, with a
// length of 0, as on the platform.
TEST_F(EventsTest, ZeroByteBufferGetsCallsOfLengthZero) {
  LoopThread loop;
  Recorder recorder;
  Device device(Listening(kReader, recorder, loop));
  recorder.Listen(device.get(), 0);
  sim::push_input(kReader, kReport);
  ASSERT_TRUE(recorder.WaitInputs(1));
  EXPECT_TRUE(recorder.Input(0).report.empty());
}

// Open and listening but not yet scheduled: the reports wait, in order, and come once it is.
TEST_F(EventsTest, InputBeforeSchedulingArrivesOnceScheduled) {
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  sim::push_input(kReader, {1});
  sim::push_input(kReader, {2});
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  sim::push_input(kReader, {3});
  ASSERT_TRUE(recorder.WaitInputs(3));
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(recorder.Input(i).report[0], i + 1);
}

// Edits the callback sets from this thread while the loop's thread is inside a callback:
// unregisters the input callback, or closes the object.
enum class Edit { Unregister, Close };

void EditWhileACallbackRuns(Edit edit) {
  struct Hook {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
  } hook;
  LoopThread loop;
  uint8_t buffer[64];
  Owned<IOHIDDeviceRef> device(DeviceAt(kReader));
  IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice);
  IOHIDReportCallback stay_inside = [](void* context, IOReturn, void*, IOHIDReportType, uint32_t,
                                       uint8_t*, CFIndex) {
    auto* h = static_cast<Hook*>(context);
    std::unique_lock lock(h->mu);
    h->inside = true;
    h->cv.notify_all();
    h->cv.wait(lock, [] { return false; });  // until the process ends
  };
  IOHIDDeviceRegisterInputReportCallback(device.get(), buffer, sizeof buffer, stay_inside, &hook);
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  sim::push_input(kReader, kReport);
  {
    std::unique_lock lock(hook.mu);
    hook.cv.wait(lock, [&] { return hook.inside; });
  }
  if (edit == Edit::Unregister) {
    IOHIDDeviceRegisterInputReportCallback(device.get(), buffer, sizeof buffer, nullptr, &hook);
  } else {
    IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice);
  }
  // Not caught: end here, with a status the death test rejects, rather than wait forever for the
  // loop's thread, which stays inside the callback.
  std::_Exit(0);
}

// The platform walks a device's callback set without a lock while it calls the callbacks: an
// edit from another thread meanwhile is a use-after-free there, and ends the process here. A
// close edits the sets on the caller's thread too.
TEST_F(EventsTest, EditingFromAnotherThreadWhileACallbackRunsIsCaught) {
  EXPECT_DEATH(EditWhileACallbackRuns(Edit::Unregister),
               "IOHIDDeviceRegisterInputReportCallback: callback set edited from another thread");
  EXPECT_DEATH(EditWhileACallbackRuns(Edit::Close),
               "IOHIDDeviceClose: callback set edited from another thread");
}

// On this thread's own loop, so that when the work runs is in the test's hands.
TEST_F(EventsTest, WorkRunsOnlyInTheScheduledMode) {
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  CFStringRef mode = CFSTR("bustest.device"), other = CFSTR("bustest.other");
  IOHIDDeviceScheduleWithRunLoop(device.get(), CFRunLoopGetCurrent(), mode);
  CFRunLoopSourceContext context = {};
  context.perform = [](void*) {};
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, other);

  sim::push_input(kReader, kReport);
  EXPECT_EQ(recorder.InputCount(), 0u) << "ran on the pushing thread";
  EXPECT_EQ(CFRunLoopRunInMode(other, 0.05, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(recorder.InputCount(), 0u) << "ran in another mode";
  EXPECT_EQ(CFRunLoopRunInMode(mode, 10, true), kCFRunLoopRunHandledSource);
  ASSERT_EQ(recorder.InputCount(), 1u);
  EXPECT_EQ(recorder.Input(0).thread, std::this_thread::get_id());

  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, other);
  CFRelease(source);
}

// Queued on one loop, then unscheduled before that loop ran: the platform keeps the reports in
// the device's port, so they come, in order and once, wherever it is scheduled next.
TEST_F(EventsTest, UnschedulingKeepsQueuedReportsForTheNextSchedule) {
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  CFStringRef mode = CFSTR("bustest.device");
  IOHIDDeviceScheduleWithRunLoop(device.get(), CFRunLoopGetCurrent(), mode);
  sim::push_input(kReader, {1});
  sim::push_input(kReader, {2});
  IOHIDDeviceUnscheduleFromRunLoop(device.get(), CFRunLoopGetCurrent(), mode);
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunFinished);
  EXPECT_EQ(recorder.InputCount(), 0u) << "delivered where it is no longer scheduled";
  sim::push_input(kReader, {3});  // while unscheduled
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  ASSERT_TRUE(recorder.WaitInputs(3));
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.Input(i).report[0], i + 1);
    EXPECT_EQ(recorder.Input(i).thread, loop.id());
  }
  // Once each: a witness behind them on the same loop sees no fourth.
  Recorder witness;
  Device other(Listening(kMouse, witness, loop));
  sim::push_input(kMouse, {1});
  ASSERT_TRUE(witness.WaitInputs(1));
  EXPECT_EQ(recorder.InputCount(), 3u);
}

TEST_F(EventsTest, RemovalReachesEveryObjectOnItsLoopOnce) {
  LoopThread loop;
  Recorder on_held, on_idle;
  Device held(Listening(kReader, on_held, loop));
  Device unopened(DeviceAt(kReader));
  on_idle.Listen(unopened.get());
  IOHIDDeviceScheduleWithRunLoop(unopened.get(), loop.loop(), loop.mode());
  sim::unplug(kReader);
  ASSERT_TRUE(on_held.WaitRemovals(1));
  ASSERT_TRUE(on_idle.WaitRemovals(1));
  EXPECT_EQ(on_held.Removal(0).thread, loop.id());
  EXPECT_EQ(on_held.Removal(0).sender, held.get());
  EXPECT_EQ(on_idle.Removal(0).sender, unopened.get());
  sim::unplug(kReader);
  sim::push_input(kReader, kReport);
  // A witness on the same loop shows that nothing more was queued for the removed ones.
  Recorder witness;
  Device other(Listening(kMouse, witness, loop));
  sim::push_input(kMouse, {1});
  ASSERT_TRUE(witness.WaitInputs(1));
  EXPECT_EQ(on_held.RemovalCount(), 1u);
  EXPECT_EQ(on_held.InputCount(), 0u);
}

// Gone between its registration and its scheduling (as between an open and the start of the
// thread that schedules it): the removal is kept and arrives, once, when the object is scheduled.
TEST_F(EventsTest, RemovalBeforeSchedulingArrivesOnceScheduled) {
  LoopThread loop;
  Recorder recorder, witness;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  sim::unplug(kReader);
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  ASSERT_TRUE(recorder.WaitRemovals(1));
  EXPECT_EQ(recorder.Removal(0).thread, loop.id());
  EXPECT_EQ(recorder.Removal(0).sender, device.get());
  // Scheduled again, it does not hear of it a second time; the witness's removal comes after.
  IOHIDDeviceUnscheduleFromRunLoop(device.get(), loop.loop(), loop.mode());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  Device other(Listening(kMouse, witness, loop));
  sim::unplug(kMouse);
  ASSERT_TRUE(witness.WaitRemovals(1));
  EXPECT_EQ(recorder.RemovalCount(), 1u);
}

// Gone before anyone listened: the platform cannot set up the notice for a service that is gone,
// so a callback registered afterwards never hears of it, scheduled or not.
TEST_F(EventsTest, RemovalBeforeRegistrationIsLost) {
  LoopThread loop;
  Recorder recorder, witness;
  Device device(DeviceAt(kReader));
  sim::unplug(kReader);
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  Device other(Listening(kMouse, witness, loop));
  sim::unplug(kMouse);
  ASSERT_TRUE(witness.WaitRemovals(1));
  EXPECT_EQ(recorder.RemovalCount(), 0u);
}

// Unregistering takes out the registration of that context only.
TEST_F(EventsTest, NullRemovalCallbackStopsTheOneOfItsContext) {
  LoopThread loop;
  Recorder recorder, kept, witness;
  Device device(Listening(kReader, recorder, loop));
  IOHIDDeviceRegisterRemovalCallback(device.get(), nullptr, nullptr);  // no such context
  kept.Listen(device.get());
  IOHIDDeviceRegisterRemovalCallback(device.get(), nullptr, &recorder);
  Device other(Listening(kMouse, witness, loop));
  sim::unplug(kReader);
  sim::unplug(kMouse);
  ASSERT_TRUE(witness.WaitRemovals(1));
  EXPECT_EQ(recorder.RemovalCount(), 0u);
  EXPECT_EQ(kept.RemovalCount(), 1u);
}

// A scheduled device is one of its mode's sources; freed, it leaves the loop.
TEST_F(EventsTest, FreedWhileScheduledLeavesItsLoop) {
  CFStringRef mode = CFSTR("bustest.freed");
  Device device(DeviceAt(kReader));
  IOHIDDeviceScheduleWithRunLoop(device.get(), CFRunLoopGetCurrent(), mode);
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0, false), kCFRunLoopRunTimedOut);
  device.reset();
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0, false), kCFRunLoopRunFinished);
}

}  // namespace
}  // namespace bustest

// IOHIDDeviceSetReportWithCallback on the local bus: the completion comes on the loop where the
// object is scheduled, with the platform's result for a report taken, one held back past its
// time-out, and one held back until the object is closed or the collection removed.
#include <functional>

#include "bus_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;

struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  IOReturn result = kIOReturnSuccess;
  std::thread::id thread;

  static void Callback(void* context, IOReturn result, void*, IOHIDReportType, uint32_t, uint8_t*,
                       CFIndex) {
    auto* self = static_cast<Completion*>(context);
    std::lock_guard lock(self->mu);
    self->done = true;
    self->result = result;
    self->thread = std::this_thread::get_id();
    self->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return done; });
  }
};

struct CompletionCase {
  const char* name;
  bool held;
  CFTimeInterval timeout;
  std::function<void(IOHIDDeviceRef)> meanwhile;  // after the call, before the completion
  IOReturn result;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteCompletion : public BusTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(WriteCompletion, ComesOnTheScheduledLoopWithThePlatformsResult) {
  const CompletionCase& c = GetParam();
  sim::plug(Reader());
  sim::hold_writes(kReader, c.held);
  LoopThread loop;
  Completion completion;
  {
    Device device(DeviceAt(kReader));
    ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
    IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
    const uint8_t report[3] = {1, 2, 3};
    ASSERT_EQ(IOHIDDeviceSetReportWithCallback(device.get(), kIOHIDReportTypeOutput, 0, report, 3,
                                               c.timeout, Completion::Callback, &completion),
              kIOReturnSuccess);
    if (c.meanwhile) c.meanwhile(device.get());
    ASSERT_TRUE(completion.Wait()) << "no completion";
    EXPECT_EQ(completion.result, c.result);
    EXPECT_EQ(completion.thread, loop.id()) << "not on the scheduled loop";
    IOHIDDeviceUnscheduleFromRunLoop(device.get(), loop.loop(), loop.mode());
  }
  EXPECT_EQ(sim::written(kReader).size(), c.held ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteCompletion,
    ::testing::Values(
        CompletionCase{"taken", false, 5.0, nullptr, kIOReturnSuccess},
        CompletionCase{"held_past_timeout", true, 0.05, nullptr, kIOReturnTimeout},
        CompletionCase{"held_then_closed", true, 20.0,
                       [](IOHIDDeviceRef d) { IOHIDDeviceClose(d, kIOHIDOptionsTypeSeizeDevice); },
                       kIOReturnAborted},
        CompletionCase{"held_then_unplugged", true, 20.0,
                       [](IOHIDDeviceRef) { sim::unplug(kReader); }, kIOReturnNoDevice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusTest, ACallThatCannotBeHandedOverFailsAtOnceWithoutACompletion) {
  sim::plug(Reader());
  Device device(DeviceAt(kReader));
  Completion completion;
  const uint8_t report[1] = {1};
  EXPECT_EQ(IOHIDDeviceSetReportWithCallback(device.get(), kIOHIDReportTypeOutput, 0, report, 1,
                                             5.0, Completion::Callback, &completion),
            kIOReturnNotOpen);
  std::lock_guard lock(completion.mu);
  EXPECT_FALSE(completion.done);
}

// The synchronous call has no bound of its own: it waits for as long as the reader holds back.
TEST_F(BusTest, SynchronousWriteBlocksWhileHeldUntilTheCollectionGoes) {
  sim::plug(Reader());
  sim::hold_writes(kReader, true);
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  std::atomic<bool> returned{false};
  IOReturn result = kIOReturnSuccess;
  std::thread writer([&] {
    const uint8_t report[1] = {1};
    result = IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 0, report, 1);
    returned = true;
  });
  // Absence has no event: a fixed look that it is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "a held synchronous write returned";
  sim::unplug(kReader);
  writer.join();
  EXPECT_EQ(result, kIOReturnNoDevice);
}

}  // namespace
}  // namespace bustest

// Opening and closing device objects on the local bus: exclusive use, shared use, refusal, and
// collections that went away.
#include "bus_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;

// Every test starts with the reader plugged and makes its own device objects for it. Several
// objects for one path act as separate clients, which lets a single process play both sides of a
// conflict.
class DeviceOpenTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    sim::plug(Reader());
  }
};

TEST_F(DeviceOpenTest, SeizeIsExclusiveUntilClosed) {
  Device first(DeviceAt(kReader)), second(DeviceAt(kReader));
  ASSERT_NE(second.get(), nullptr);
  ASSERT_EQ(IOHIDDeviceOpen(first.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(sim::is_open(kReader));
  EXPECT_EQ(IOHIDDeviceOpen(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnExclusiveAccess);
  // A shared open is turned away as well, not just a second seize.
  EXPECT_EQ(IOHIDDeviceOpen(second.get(), kIOHIDOptionsTypeNone), kIOReturnExclusiveAccess);
  // Close acts on the object's own open, not on the collection's: the second object has none, and
  // its attempt leaves the first one's seize in place, as the next close shows.
  EXPECT_EQ(IOHIDDeviceClose(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnNotOpen);

  ASSERT_EQ(IOHIDDeviceClose(first.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_FALSE(sim::is_open(kReader));
  EXPECT_EQ(IOHIDDeviceOpen(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_EQ(IOHIDDeviceClose(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
}

// A seize succeeds over shared opens and pre-empts them: while it lasts only the seizer gets
// input, and no shared open is let in.
TEST_F(DeviceOpenTest, SeizePreemptsSharedOpens) {
  // Locals are destroyed in reverse order, so the device objects go first, then the recorders that
  // listen to them, and the loop thread last. Moving the loop or the recorders below the devices
  // would let them go while still in use.
  LoopThread loop;
  Recorder shared, seizer;
  Device first(DeviceAt(kReader)), second(DeviceAt(kReader)), late(DeviceAt(kReader));
  EXPECT_EQ(IOHIDDeviceOpen(first.get(), kIOHIDOptionsTypeNone), kIOReturnSuccess);
  shared.Listen(first.get());
  IOHIDDeviceScheduleWithRunLoop(first.get(), loop.loop(), loop.mode());
  EXPECT_EQ(IOHIDDeviceOpen(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  seizer.Listen(second.get());
  IOHIDDeviceScheduleWithRunLoop(second.get(), loop.loop(), loop.mode());
  // The earlier shared open stays in place during the seize, but that does not let a new one in.
  EXPECT_EQ(IOHIDDeviceOpen(late.get(), kIOHIDOptionsTypeNone), kIOReturnExclusiveAccess);

  sim::push_input(kReader, {1});
  ASSERT_TRUE(seizer.WaitInputs(1));
  loop.Settle();
  EXPECT_EQ(IOHIDDeviceClose(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  // The first object is not opened again: its shared open was only suspended and gets input once
  // the seizer closes.
  sim::push_input(kReader, {2});
  ASSERT_TRUE(shared.WaitInputs(1));
  // The first report the shared side sees must be {2}. Had report {1} leaked through during the
  // seize, it would be at index 0 instead.
  EXPECT_EQ(shared.Input(0).report, std::vector<uint8_t>{2}) << "got input while pre-empted";
}

TEST_F(DeviceOpenTest, RefusedOpenFailsUntilAllowed) {
  Device device(DeviceAt(kReader));
  sim::refuse_open(kReader, true);
  // Only failure is required, not a particular code.
  EXPECT_NE(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_FALSE(sim::is_open(kReader));
  sim::refuse_open(kReader, false);
  // The same object can be tried again; a refused open does not spoil it.
  EXPECT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
}

TEST_F(DeviceOpenTest, RemovedCollectionCanNeitherBeOpenedNorClosed) {
  Device held(DeviceAt(kReader)), idle(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(held.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  sim::unplug(kReader);
  // The close reports the missing device rather than success, even though this object had opened
  // the collection.
  EXPECT_EQ(IOHIDDeviceClose(held.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnNoDevice);
  EXPECT_EQ(IOHIDDeviceOpen(idle.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnNoDevice);
  // Removal itself ended the open, since the close above did not succeed.
  EXPECT_FALSE(sim::is_open(kReader));
}

// As on the platform, releasing an open device object closes it.
TEST_F(DeviceOpenTest, ReleasingAnOpenObjectLetsTheCollectionGo) {
  Device first(DeviceAt(kReader)), second(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(first.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  // No close call precedes this: dropping the reference is what frees the collection for the
  // second object.
  first.reset();
  EXPECT_FALSE(sim::is_open(kReader));
  EXPECT_EQ(IOHIDDeviceOpen(second.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
}

}  // namespace
}  // namespace bustest

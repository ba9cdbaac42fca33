// Two processes on one remote bus: the server arbitrates exclusive opens between them and lets go
// of a client's opens when its connection ends.
#include "child.h"
#include "remote_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;

// Goes first in each Child argument list as the program to run; the path after it becomes the
// helper's first argument.
const std::string kHelper = BUS_OPEN_HELPER;

class ProcessTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    sim::server_plug(server_, Reader());
    // Must follow the base setup, which puts the socket path in the environment; this process
    // finds the server through it, and so does the helper.
    Connect();
  }
};

TEST_F(ProcessTest, SecondProcessFindsAHeldCollectionBusy) {
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  {
    Child other({kHelper, kReader});
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.Wait(), 1) << "expected kIOReturnExclusiveAccess in the other process";
  }
  ASSERT_EQ(IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  Child other({kHelper, kReader});
  EXPECT_EQ(other.Wait(), 0) << "released here, so free there";
}

TEST_F(ProcessTest, AProcessThatVanishesReleasesWhatItHeld) {
  Child holder({kHelper, kReader, "hold"});
  // The helper prints this only after its open succeeded, so from here on the collection is surely
  // taken.
  ASSERT_TRUE(holder.WaitFor("held", kWaitMs));
  Device device(DeviceAt(kReader));
  EXPECT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnExclusiveAccess);
  EXPECT_TRUE(sim::is_open(kReader)) << "held by the other process";
  // The end of its input makes the helper exit without closing the device.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
  // The process ending and the server noticing the lost connection are separate events. Without
  // this wait, the open below could still find the collection busy.
  ASSERT_TRUE(sim::server_wait_open(server_, kReader, false, kWaitMs));
  EXPECT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
}

}  // namespace
}  // namespace bustest

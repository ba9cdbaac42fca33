// The remote bus through a server in the test process: the mirror, events, requests and what
// happens when the server is unreachable or goes away.
#include <sys/stat.h>

#include <fstream>

#include "remote_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;
using Set = Owned<CFSetRef>;

// Each change is made on the server and the devices are copied straight after with no wait
// between, so the list has to be current by the time the copy returns. The count goes 1, 2, 1 as
// the reader comes, the mouse joins it and the reader leaves.
TEST_F(RemoteTest, EnumerationSeesEveryChangeMadeBeforeIt) {
  sim::server_plug(server_, Reader());
  Connect();
  Set set;
  auto devices = Copy(set);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(PathOf(devices[0]), kReader);
  EXPECT_EQ(Number(devices[0], "ProductID"), 0x4650);
  EXPECT_EQ(Text(devices[0], "SerialNumber"), u"SRED0001");

  // Strings that are not valid UTF-16 cross the wire unchanged.
  sim::Collection odd = Mouse();
  // 0xD800 is a high surrogate, and the space after it is no low surrogate, so a strict conversion
  // through UTF-8 would reject or replace it. The space also ends the hex escape.
  odd.props["Product"] = std::u16string(u"bad \xD800 half");
  sim::server_plug(server_, odd);
  devices = Copy(set);
  ASSERT_EQ(devices.size(), 2u);
  // A CFSet has no order, so once there are two devices the mouse has to be found by its path
  // rather than by index.
  for (auto device : devices) {
    if (PathOf(device) == kMouse) {
      EXPECT_EQ(Text(device, "Product"), std::u16string(u"bad \xD800 half"));
    }
  }

  sim::server_unplug(server_, kReader);
  devices = Copy(set);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(PathOf(devices[0]), kMouse);
}

TEST_F(RemoteTest, InputFromTheServerRunsOnTheScheduledLoop) {
  sim::server_plug(server_, Reader());
  Connect();
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(sim::server_is_open(server_, kReader));
  // The listener is in place before the device is scheduled, so no report can reach the loop while
  // there is nothing to record it.
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  ASSERT_TRUE(sim::server_send_input(server_, kReader, {9, 8, 7}));
  ASSERT_TRUE(recorder.WaitInputs(1));
  EXPECT_EQ(recorder.Input(0).thread, loop.id()) << "not on the loop's thread";
  EXPECT_EQ(recorder.Input(0).report, (std::vector<uint8_t>{9, 8, 7}));
  loop.Settle();
  ASSERT_EQ(IOHIDDeviceClose(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  // The open was checked at once, but its end is waited for, so the test does not depend on the
  // close having reached the server when the call returns. Only then must the next send report
  // that it found no holder.
  EXPECT_TRUE(sim::server_wait_open(server_, kReader, false, kWaitMs));
  EXPECT_FALSE(sim::server_send_input(server_, kReader, {1})) << "nobody holds it now";
}

TEST_F(RemoteTest, ReportsAreTheServersToAnswer) {
  sim::server_plug(server_, Reader());
  Connect();
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  const std::vector<uint8_t> output(63, 0x5A);
  // Report id 0 stands for a device without numbered reports, so all 63 bytes are payload. The
  // feature report below has id 3 and carries it twice, as the argument and as the first byte of
  // its data.
  ASSERT_EQ(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 0, output.data(), 63),
            kIOReturnSuccess);
  const uint8_t feature[] = {3, 1};
  ASSERT_EQ(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeFeature, 3, feature, 2),
            kIOReturnSuccess);
  // Synchronous: the server has each report once the call returns.
  auto written = sim::server_written(server_, kReader);
  ASSERT_EQ(written.size(), 2u);
  // The recorded types are the numeric values of IOHIDReportType: 1 is output and 2 is feature.
  EXPECT_EQ(written[0].type, 1);
  EXPECT_EQ(written[0].report_id, 0);
  EXPECT_EQ(written[0].data, output);
  EXPECT_EQ(written[1].type, 2);
  EXPECT_EQ(written[1].report_id, 3);
  EXPECT_EQ(written[1].data, (std::vector<uint8_t>{3, 1}));

  sim::server_fail_writes(server_, kReader, true);
  EXPECT_NE(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 0, output.data(), 63),
            kIOReturnSuccess);
  // The count is still the two earlier reports, so a write the server fails leaves no record.
  EXPECT_EQ(sim::server_written(server_, kReader).size(), 2u);

  sim::server_answer_feature(server_, kReader, {3, 4, 5, 6});
  uint8_t buffer[3] = {3};
  // The length goes in as the room in the buffer and comes back as the bytes filled. The answer
  // has 4 bytes and the buffer 3, so {3, 4, 5, 6} arrives as {3, 4, 5} with length 3.
  CFIndex length = sizeof buffer;
  ASSERT_EQ(IOHIDDeviceGetReport(device.get(), kIOHIDReportTypeFeature, 3, buffer, &length),
            kIOReturnSuccess);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{3, 4, 5}));
  // The length is set again because the call wrote to it. The only answer was used up by the first
  // read, cut short or not, so this one has to fail.
  length = sizeof buffer;
  EXPECT_NE(IOHIDDeviceGetReport(device.get(), kIOHIDReportTypeFeature, 3, buffer, &length),
            kIOReturnSuccess);
}

TEST_F(RemoteTest, EchoAnswersEachOutputReportAfterTheWrite) {
  sim::server_plug(server_, Reader());
  sim::server_echo(server_, true);
  Connect();
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  // Listening and scheduling come before the write, since the echo may arrive as soon as the
  // server has taken the report.
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  const uint8_t report[] = {0x11, 0x22, 0x33};
  ASSERT_EQ(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 0, report, 3),
            kIOReturnSuccess);
  ASSERT_TRUE(recorder.WaitInputs(1));
  EXPECT_EQ(recorder.Input(0).report, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

TEST_F(RemoteTest, RefusedOpenFailsAndIsNotHeld) {
  sim::server_plug(server_, Reader());
  sim::server_refuse_open(server_, kReader, true);
  Connect();
  Device device(DeviceAt(kReader));
  EXPECT_NE(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  // A refusal must leave the device closed in both views, the server's own and the one this
  // process gets from sim::is_open.
  EXPECT_FALSE(sim::server_is_open(server_, kReader));
  EXPECT_FALSE(sim::is_open(kReader));
  sim::server_refuse_open(server_, kReader, false);
  // The same device object opens once the refusal is lifted, so the failed attempt must leave
  // nothing behind in it that blocks a second one.
  EXPECT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(sim::is_open(kReader));
}

TEST_F(RemoteTest, UnplugOnTheServerRemovesTheDevice) {
  sim::server_plug(server_, Reader());
  Connect();
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  sim::server_unplug(server_, kReader);
  ASSERT_TRUE(recorder.WaitRemovals(1));
  EXPECT_EQ(recorder.Removal(0).thread, loop.id());
  // The removal also ends the hold on the server, although this side never called close.
  EXPECT_FALSE(sim::server_is_open(server_, kReader));
  const uint8_t report[] = {1};
  // The reference is still owned here, so the object outlives the device it stood for, and calls
  // on it fail with kIOReturnNoDevice.
  EXPECT_EQ(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 0, report, 1),
            kIOReturnNoDevice);
}

TEST_F(RemoteTest, ServerGoingAwayRemovesEverything) {
  sim::server_plug(server_, Reader());
  Connect();
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  sim::server_stop(server_);
  server_ = sim::server_start(socket_);  // for TearDown; this process is not connected to it
  ASSERT_TRUE(recorder.WaitRemovals(1));
  // The manager made before the stop is still a valid object, but with its server gone it gives
  // null rather than an empty set.
  EXPECT_EQ(IOHIDManagerCopyDevices(manager_.get()), nullptr);
  // A new server already listens on the same path, yet creation still fails: losing the connection
  // is final here, with no quiet reconnect. The client count of 0 below confirms it from the
  // server's side.
  EXPECT_EQ(IOHIDManagerCreate(kCFAllocatorDefault, 0), nullptr) << "the bus is out of reach";
  EXPECT_EQ(sim::server_client_count(server_), 0);
}

// Other clients' opens are the server's business; this process's stand-in asks.
TEST_F(RemoteTest, IsOpenAsksTheServer) {
  sim::server_plug(server_, Reader());
  Connect();
  EXPECT_FALSE(sim::is_open(kReader));
  Device device(DeviceAt(kReader));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(sim::is_open(kReader));
  device.reset();  // released while open: the server is told without waiting
  EXPECT_TRUE(sim::server_wait_open(server_, kReader, false, kWaitMs));
}

// Derives from BusTest and not RemoteTest, because these tests need a socket path that has no
// working server behind it.
class UnreachableTest : public BusTest {
 protected:
  void TearDown() override {
    // The environment belongs to the whole process, so a value left set would send later tests to
    // a socket that cannot be reached.
    unsetenv("ORBELIN_HID_SIM");
    BusTest::TearDown();
  }
  TempDir dir_;
};

TEST_F(UnreachableTest, ManagerIsNullForEverySocketThatCannotBeConnected) {
  const std::string regular = dir_.Path("not-a-socket");
  std::ofstream(regular) << "x";
  // A Unix socket address holds a path of roughly a hundred bytes (108 on Linux), so a
  // 200-character name is too long even before the directory is added.
  const std::string too_long = dir_.Path(std::string(200, 's'));
  for (const std::string& path : {dir_.Path("missing.sock"), regular, too_long}) {
    setenv("ORBELIN_HID_SIM", path.c_str(), 1);
    EXPECT_EQ(IOHIDManagerCreate(kCFAllocatorDefault, 0), nullptr) << path;
  }
}

TEST_F(UnreachableTest, ServerRefusesToReplaceAFileThatIsNotASocket) {
  const std::string regular = dir_.Path("precious");
  std::ofstream(regular) << "keep me";
  EXPECT_EQ(sim::server_start(regular), nullptr);
  struct stat info;
  // The null result alone would not show that the file survived: a server that removed the path
  // before giving up would make this stat fail.
  ASSERT_EQ(stat(regular.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
}  // namespace bustest

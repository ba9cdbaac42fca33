// Output and feature reports on the local bus: what is recorded, and the ways a transfer fails.
#include "bus_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;

// Starts each test with the reader plugged in and seized, so a test can write at once and any
// error comes from the condition it sets up itself.
class DeviceReportsTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    sim::plug(Reader());
    device_.ref = DeviceAt(kReader);
    ASSERT_EQ(IOHIDDeviceOpen(device_.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  }
  void TearDown() override {
    // The device goes before the base class tears down, so that no open device object outlasts the
    // test's bus.
    device_.reset();
    BusTest::TearDown();
  }
  // Hands back the raw result so that tests can tell the error codes apart. The id is passed
  // beside the bytes and never added to them; a caller that wants it in the data puts it there.
  IOReturn Write(IOHIDReportType type, CFIndex id, const std::vector<uint8_t>& bytes) {
    return IOHIDDeviceSetReport(device_.get(), type, id, bytes.data(),
                                static_cast<CFIndex>(bytes.size()));
  }
  Device device_;
};

TEST_F(DeviceReportsTest, WritesAreRecordedExactlyAsPassed) {
  const std::vector<uint8_t> output(63, 0xA5), feature = {7, 1, 2, 3};
  ASSERT_EQ(Write(kIOHIDReportTypeOutput, 0, output), kIOReturnSuccess);
  ASSERT_EQ(Write(kIOHIDReportTypeFeature, 7, feature), kIOReturnSuccess);
  auto written = sim::written(kReader);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].type, 1);
  EXPECT_EQ(written[0].report_id, 0);
  EXPECT_EQ(written[0].data, output);
  EXPECT_EQ(written[1].type, 2);
  EXPECT_EQ(written[1].report_id, 7);
  EXPECT_EQ(written[1].data, feature) << "the report id is not prepended";
  // The device is open and present, so it is the report type that is refused: input reports only
  // travel from the device.
  EXPECT_EQ(Write(kIOHIDReportTypeInput, 0, output), kIOReturnBadArgument);
}

TEST_F(DeviceReportsTest, FailNextWriteFailsOnlyOnce) {
  sim::fail_next_write(kReader);
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {1}), kIOReturnError);
  // The first write uses up the failure. The payloads differ so that the record shows which of the
  // two got through: {2} and not {1}.
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {2}), kIOReturnSuccess);
  ASSERT_EQ(sim::written(kReader).size(), 1u) << "a failed write is not recorded";
  EXPECT_EQ(sim::written(kReader)[0].data, std::vector<uint8_t>{2});
}

TEST_F(DeviceReportsTest, FailWritesFailsEveryWriteWhileOn) {
  sim::fail_writes(kReader, true);
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {1}), kIOReturnError);
  // The switch covers feature reports as well as output, and a failed write does not clear it; it
  // holds until turned off.
  EXPECT_EQ(Write(kIOHIDReportTypeFeature, 3, {3}), kIOReturnError);
  sim::fail_writes(kReader, false);
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {1}), kIOReturnSuccess);
}

TEST_F(DeviceReportsTest, TransfersNeedAnOpenPresentDevice) {
  ASSERT_EQ(IOHIDDeviceClose(device_.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  uint8_t buffer[8] = {1};
  CFIndex length = sizeof buffer;
  // An answer is queued first, so the feature reads below fail because of the device's state and
  // not because there is nothing to read.
  sim::answer_feature(kReader, {1, 2});
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {1}), kIOReturnNotOpen);
  EXPECT_EQ(IOHIDDeviceGetReport(device_.get(), kIOHIDReportTypeFeature, 1, buffer, &length),
            kIOReturnNotOpen);

  // Opened again before the unplug, so that the next errors can only mean the device is gone and
  // not that it was closed.
  ASSERT_EQ(IOHIDDeviceOpen(device_.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  sim::unplug(kReader);
  EXPECT_EQ(Write(kIOHIDReportTypeOutput, 0, {1}), kIOReturnNoDevice);
  EXPECT_EQ(IOHIDDeviceGetReport(device_.get(), kIOHIDReportTypeFeature, 1, buffer, &length),
            kIOReturnNoDevice);
  // Neither refused write was recorded, and the record can still be asked for after the unplug.
  EXPECT_TRUE(sim::written(kReader).empty());
}

TEST_F(DeviceReportsTest, FeatureReadGivesTheAnswersInTurnCutToTheBuffer) {
  // The first answer has 6 bytes for a buffer of 4, so the read gives {4, 10, 20, 30}. The bytes
  // 40 and 50 are dropped, not kept for the next read, which gives {4, 99} with length 2.
  sim::answer_feature(kReader, {4, 10, 20, 30, 40, 50});
  sim::answer_feature(kReader, {4, 99});
  uint8_t buffer[4] = {4};
  CFIndex length = sizeof buffer;
  ASSERT_EQ(IOHIDDeviceGetReport(device_.get(), kIOHIDReportTypeFeature, 4, buffer, &length),
            kIOReturnSuccess);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{4, 10, 20, 30}));
  // Each read overwrites the length with what it delivered, so the full size has to be restored
  // before the next call.
  length = sizeof buffer;
  ASSERT_EQ(IOHIDDeviceGetReport(device_.get(), kIOHIDReportTypeFeature, 4, buffer, &length),
            kIOReturnSuccess);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(buffer[1], 99);
  length = sizeof buffer;
  EXPECT_NE(IOHIDDeviceGetReport(device_.get(), kIOHIDReportTypeFeature, 4, buffer, &length),
            kIOReturnSuccess)
      << "no answer left";
}

}  // namespace
}  // namespace bustest

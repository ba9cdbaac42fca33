// The handle's report buffer outlives what the platform does with it. Unregistering the input
// callback does not take the buffer back: each report is still copied into it until the device
// is closed or released, so freeing it any earlier lets the platform write into freed memory
// (which the ASan and memcheck runs of these tests report).
#include <vector>

#include "backend.h"
#include "sim_fixture.h"

namespace {

using ReportBuffer = SimHid;

// hid_close ends the device thread, which unregisters the callbacks and leaves the device on the
// main run loop; then it closes. A report that comes in between is copied there, when the main
// loop (this thread's) runs.
TEST_F(ReportBuffer, StillReceivesReportsBetweenTheDeviceThreadsEndAndTheClose) {
  sim::plug(Reader());
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  const uint8_t* buffer = dev->report_buffer;
  const std::vector<uint8_t> late = Report(0x5A);
  bool copied = false;
  spy_before_close([&] {
    sim::push_input(kReaderPath, late);
    copied = WaitUntil([&] {
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, false);
      return std::vector<uint8_t>(buffer, buffer + late.size()) == late;
    });
  });
  hid_close(dev);
  EXPECT_TRUE(copied) << "the report never reached the buffer: the test shows nothing";
}

}  // namespace

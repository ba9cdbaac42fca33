// The handle's report buffer outlives what the platform does with it. Unregistering the input
// callback does not take the buffer back: each report is still copied into it until the device
// is closed or released, so freeing it any earlier lets the platform write into freed memory
// (which the ASan and memcheck runs of these tests report).
#include <limits.h>

#include <algorithm>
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

// A device may state any report size; the buffer stays within its bound, and a report longer
// than the bound is cut there, as a report longer than the stated size would be.
TEST_F(ReportBuffer, BoundedWhateverSizeTheDeviceStates) {
  sim::Collection reader = Reader();
  reader.props["MaxInputReportSize"] = static_cast<long long>(INT_MAX);
  sim::plug(reader);
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->report_buffer_size, kMaxReportBufferSize);
  std::vector<uint8_t> got(kMaxReportBufferSize + 100);
  for (size_t size : {size_t{300}, got.size()}) {
    const std::vector<uint8_t> report = Report(static_cast<uint8_t>(size), size);
    sim::push_input(kReaderPath, report);
    const int n = hid_read_timeout(dev, got.data(), got.size(), kReadLimitMs);
    ASSERT_EQ(n, static_cast<int>(std::min<size_t>(size, kMaxReportBufferSize)));
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n),
              std::vector<uint8_t>(report.begin(), report.begin() + n));
  }
  hid_close(dev);
}

}  // namespace

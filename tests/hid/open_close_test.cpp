// Opening and closing handles: success, every way an open fails, the layer's start and stop,
// and repeated cycles leaving nothing behind.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "sim_fixture.h"

namespace {

using OpenClose = SimHid;

TEST_F(OpenClose, OpenSeizesTheCollectionAndCloseGivesItBack) {
  sim::plug(Reader());
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(sim::is_open(kReaderPath));
  EXPECT_EQ(dev->blocking, 1);
  hid_close(dev);
  EXPECT_FALSE(sim::is_open(kReaderPath));
  EXPECT_EQ(spy_device_closes(), 1);
  EXPECT_EQ(Posts(), 0);
}

TEST_F(OpenClose, CloseOfNullDoesNothing) {
  hid_close(nullptr);
}

struct FailedOpen {
  const char* name;
  std::function<void()> arrange;
  std::string path;
  const wchar_t* reason;  // hid_error(NULL) afterwards
  hid_reason_kind kind;   // hid_error_kind(NULL) afterwards
};

const std::string kKeypadPath = "IOService:/orbelin-sim/usb@1/keypad";
const std::string kKeyboardPath = "IOService:/orbelin-sim/usb@1/keyboard";

void PrintTo(const FailedOpen& f, std::ostream* os) {
  *os << f.name;
}

class FailedOpens : public SimHid, public ::testing::WithParamInterface<FailedOpen> {};

// The fixture's teardown checks that the failed open left nothing alive.
TEST_P(FailedOpens, ReturnNullPostNothingAndLeaveNothingBehind) {
  sim::plug(Reader());
  GetParam().arrange();
  EXPECT_EQ(hid_open_path_notify(GetParam().path.c_str(), &notify_), nullptr);
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(spy_device_closes(), 0);
  ASSERT_NE(hid_error(nullptr), nullptr);
  EXPECT_STREQ(hid_error(nullptr), GetParam().reason);
  EXPECT_EQ(hid_error_kind(nullptr), GetParam().kind);
  sim::fail_manager(false);
  sim::refuse_open(kReaderPath, false);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedOpens,
    ::testing::Values(
        FailedOpen{"unknown_path", [] {}, "IOService:/nothing/here", L"kIOReturnNoDevice: gone",
                   HID_REASON_GONE},
        FailedOpen{"unplugged", [] { sim::unplug(kReaderPath); }, kReaderPath,
                   L"kIOReturnNoDevice: gone", HID_REASON_GONE},
        FailedOpen{"empty_path", [] {}, "", L"kIOReturnBadArgument: no such registry path",
                   HID_REASON_OTHER},
        FailedOpen{"too_long_path", [] {}, kReaderPath + std::string(600, 'x'),
                   L"kIOReturnBadArgument: no such registry path", HID_REASON_OTHER},
        FailedOpen{"refused", [] { sim::refuse_open(kReaderPath, true); }, kReaderPath,
                   L"kIOReturnError: general error", HID_REASON_OTHER},
        // Only a privileged process may seize a keyboard or a keypad.
        FailedOpen{"keyboard",
                   [] { sim::plug(sim::make_collection(kKeyboardPath, 0x0ACD, 0x3820, 1, 6)); },
                   kKeyboardPath, L"kIOReturnNotPrivileged: not permitted", HID_REASON_DENIED},
        FailedOpen{"keypad",
                   [] { sim::plug(sim::make_collection(kKeypadPath, 0x0ACD, 0x3820, 1, 7)); },
                   kKeypadPath, L"kIOReturnNotPrivileged: not permitted", HID_REASON_DENIED},
        FailedOpen{"manager", [] { sim::fail_manager(true); }, kReaderPath,
                   L"kIOReturnNoResources: the HID manager cannot be created", HID_REASON_OTHER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenClose, CollectionSeizedByAnotherHandleCannotBeOpened) {
  sim::plug(Reader());
  hid_device* first = hid_open_path(kReaderPath.c_str());
  ASSERT_NE(first, nullptr);
  const long handles = sim::live_handles();
  const long objects = cfsim_live_objects();
  EXPECT_EQ(hid_open_path_notify(kReaderPath.c_str(), &notify_), nullptr);
  EXPECT_STREQ(hid_error(nullptr), L"kIOReturnExclusiveAccess: in use by another program");
  EXPECT_EQ(hid_error_kind(nullptr), HID_REASON_IN_USE);
  EXPECT_EQ(sim::live_handles(), handles);
  EXPECT_EQ(cfsim_live_objects(), objects);
  hid_close(first);
}

TEST_F(OpenClose, OpenByIdsTakesTheFirstExactMatch) {
  sim::plug(sim::make_collection("IOService:/zero", 0x0000, 0x0000, 1, 1, "", "", "Z"));
  sim::plug(sim::make_collection(kOtherPath, 0x0ACD, 0x4650, 1, 1, "", "", "B"));
  sim::plug(Reader());
  struct Case {
    unsigned short vid, pid;
    const wchar_t* serial;
    const char* opens;  // nullptr: no handle
  } cases[] = {
      {0x0ACD, 0x3820, nullptr, kReaderPath.c_str()},
      {0x0ACD, 0x3820, L"SN0001", kReaderPath.c_str()},
      {0x0ACD, 0x3820, L"SN0002", nullptr},
      {0x0ACD, 0x4650, L"B", kOtherPath.c_str()},
      {0x0ACD, 0x0000, nullptr, nullptr},  // 0 is no wildcard here
      {0x0000, 0x0000, nullptr, "IOService:/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vid << ":" << c.pid);
    EXPECT_EQ(hid_open_path(""), nullptr);  // an older reason, which a failure must replace
    hid_device* dev = hid_open_notify(c.vid, c.pid, c.serial, &notify_);
    EXPECT_EQ(dev != nullptr, c.opens != nullptr);
    if (c.opens != nullptr) {
      EXPECT_TRUE(sim::is_open(c.opens));
    } else {
      char expected[64];
      snprintf(expected, sizeof expected, "kIOReturnNotFound: no collection matches %04hx:%04hx",
               c.vid, c.pid);
      ASSERT_NE(hid_error(nullptr), nullptr);
      EXPECT_EQ(std::wstring(hid_error(nullptr)),
                std::wstring(expected, expected + strlen(expected)));
      EXPECT_EQ(hid_error_kind(nullptr), HID_REASON_GONE);
    }
    hid_close(dev);
  }
  hid_device* plain = hid_open(0x0ACD, 0x3820, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->notify_sem, nullptr);
  hid_close(plain);
}

TEST_F(OpenClose, InitExitAndInitAgain) {
  EXPECT_EQ(hid_init(), 0);
  IOHIDManagerRef first = hid_mgr;
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(hid_init(), 0);
  EXPECT_EQ(hid_mgr, first) << "a second init keeps the manager";
  EXPECT_EQ(hid_exit(), 0);
  EXPECT_EQ(hid_mgr, nullptr);
  EXPECT_EQ(hid_exit(), 0);
  sim::plug(Reader());
  EXPECT_EQ(hid_init(), 0);
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->path, kReaderPath.c_str());
  hid_free_enumeration(list);
}

TEST_F(OpenClose, ManagerFailureFailsInitUntilTheBusIsBack) {
  sim::plug(Reader());
  sim::fail_manager(true);
  EXPECT_EQ(hid_init(), -1);
  EXPECT_EQ(hid_mgr, nullptr);
  sim::fail_manager(false);
  EXPECT_EQ(hid_init(), 0);
  hid_device* dev = hid_open_path(kReaderPath.c_str());
  EXPECT_NE(dev, nullptr);
  hid_close(dev);
}

// The report buffer is sized by the device's own "MaxInputReportSize", which a hostile device
// may state as anything: a figure past the bound gets the bound, and a report longer than that
// arrives cut to it, which a read still sees as cut.
struct BufferSize {
  const char* name;
  std::optional<long long> stated;  // nothing: the property is missing
  CFIndex buffer;
};

void PrintTo(const BufferSize& b, std::ostream* os) {
  *os << b.name;
}

class ReportBuffers : public SimHid, public ::testing::WithParamInterface<BufferSize> {};

TEST_P(ReportBuffers, AreSizedByTheDeviceUpToTheBound) {
  sim::Collection c = Reader();
  if (GetParam().stated) {
    c.props["MaxInputReportSize"] = *GetParam().stated;
  } else {
    c.props.erase("MaxInputReportSize");
  }
  sim::plug(c);
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->report_buffer_size, GetParam().buffer);
  if (GetParam().buffer > 0) {
    sim::push_input(kReaderPath, Report(0x5A, kLargestReportBuffer + 1));
    std::vector<uint8_t> buf(kLargestReportBuffer + 1);
    const size_t arrived = std::min<size_t>(GetParam().buffer, buf.size());
    EXPECT_EQ(hid_read_timeout(dev, buf.data(), buf.size(), 5000), static_cast<int>(arrived));
    EXPECT_EQ(hid_take_cut_count(dev), 0u) << "the platform cut it, not the read";
  }
  hid_close(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReportBuffers,
    ::testing::Values(BufferSize{"Missing", std::nullopt, 0}, BufferSize{"Negative", -64, 0},
                      BufferSize{"Stated", 64, 64},
                      BufferSize{"AtTheBound", kLargestReportBuffer, kLargestReportBuffer},
                      BufferSize{"Largest", 0x7FFFFFFFLL, kLargestReportBuffer}),
    [](const ::testing::TestParamInfo<BufferSize>& info) { return std::string(info.param.name); });

// Closing moves each device onto the main thread's run loop; its release must take it off again,
// or the default mode of that loop would collect one entry per cycle.
TEST_F(OpenClose, AThousandCyclesLeaveNothingOnTheMainRunLoop) {
  sim::plug(Reader());
  for (int cycle = 0; cycle < 1000; ++cycle) {
    hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
    ASSERT_NE(dev, nullptr) << "cycle " << cycle;
    if (cycle % 10 == 0) {
      sim::push_input(kReaderPath, Report(static_cast<uint8_t>(cycle)));
      ASSERT_TRUE(WaitUntil([&] { return Posts() > cycle / 10; }));
    }
    hid_close(dev);
  }
  EXPECT_EQ(spy_device_closes(), 1000);
  EXPECT_EQ(hid_exit(), 0);
  // With the manager gone too, nothing may be scheduled in the main loop's default mode.
  EXPECT_EQ(cfsim_runloop_owners(CFRunLoopGetMain(), kCFRunLoopDefaultMode), 0);
}

// Pushes reports to the reader until stopped, on every way out of a test. It yields between
// reports so that the device thread gets at the locks, under valgrind too.
struct ReportPusher {
  std::atomic<bool> on{true};
  std::thread thread{[this] {
    for (uint8_t tag = 0; on; ++tag) {
      sim::push_input(kReaderPath, std::vector<uint8_t>(64, tag));
      std::this_thread::yield();
    }
  }};
  void Stop() {
    on = false;
    if (thread.joinable()) thread.join();
  }
  ~ReportPusher() { Stop(); }
};

// Reports flowing while handles close, many times: the device thread is always in the middle
// of a delivery somewhere. Closing must not touch the device's callbacks from this thread then
// (the stand-in ends the process if it does, as the platform's unlocked walk would crash).
TEST_F(OpenClose, ClosingWhileReportsFlowNeverRacesTheDelivery) {
  sim::plug(Reader());
  ReportPusher pusher;
  for (int cycle = 0; cycle < 300; ++cycle) {
    hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
    ASSERT_NE(dev, nullptr) << "cycle " << cycle;
    const int before = Posts();
    const bool flowing = WaitUntil([&] { return Posts() > before; });
    hid_close(dev);
    ASSERT_TRUE(flowing) << "cycle " << cycle;
  }
}

// A collection without "MaxInputReportSize" gets its calls with nothing in them: nothing is
// queued and nothing posted. Its removal, which the platform delivers after the inputs before
// it, shows that those were handled.
TEST_F(OpenClose, EmptyReportsQueueAndPostNothing) {
  sim::Collection c = Reader();
  c.props.erase("MaxInputReportSize");
  sim::plug(c);
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  for (uint8_t tag = 1; tag <= 3; ++tag) sim::push_input(kReaderPath, Report(tag));
  sim::unplug(kReaderPath);
  ASSERT_TRUE(WaitUntil([&] { return dev->disconnected.load() == 1; }));
  EXPECT_EQ(Posts(), 1);  // the removal's own, none for the empty reports
  unsigned char buf[64];
  EXPECT_EQ(hid_read_timeout(dev, buf, sizeof buf, 0), -1);
  hid_close(dev);
}

// Reports keep arriving while the handle closes; once hid_close has returned none is posted.
TEST_F(OpenClose, NotifyPostsStopOnceCloseReturned) {
  sim::plug(Reader());
  hid_device* dev = hid_open_path_notify(kReaderPath.c_str(), &notify_);
  ASSERT_NE(dev, nullptr);
  ReportPusher pusher;
  ASSERT_TRUE(WaitUntil([&] { return Posts() >= 5; }));
  hid_close(dev);
  const int posts = Posts();
  pusher.Stop();
  // Whatever the bus still had under way is given every chance to run before looking again.
  sim::push_input(kReaderPath, Report(0xFF));
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  EXPECT_EQ(Posts(), posts);
}

}  // namespace

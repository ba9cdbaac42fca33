// Writes a reader does not take at once, on the simulated bus: the bound, a removal or a cancel
// ends the wait, a report the reader took is answered as written whatever order its completion
// and the removal come in, and a completion that comes after the close touches only its own
// record (an ASan build fails the test otherwise).
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "backend.h"
#include "common/write_wait.h"
#include "sim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a test which waits it out fails its own time check.
constexpr int kLongBoundMs = 30000;
constexpr auto kAtOnce = std::chrono::milliseconds(kLongBoundMs / 2);

class Writes : public SimHid {
 protected:
  void SetUp() override {
    SimHid::SetUp();
    sim::plug(Reader());
    dev_ = hid_open_path_notify(kReaderPath.c_str(), &notify_);
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override {
    hid_close(dev_);
    SimHid::TearDown();
  }
  int Write(int bound_ms) {
    return set_report(dev_, kIOHIDReportTypeOutput, report_.data(), report_.size(), bound_ms);
  }
  // Writes on this thread, the one that opened the handle and so keeps its reasons, and runs
  // `meanwhile` on another once the report is with the platform.
  int WriteWhile(const std::function<void()>& meanwhile, Clock::duration* took) {
    std::thread other([&] {
      EXPECT_TRUE(WaitUntil([&] { return write_in_flight(dev_); })) << "the write never began";
      meanwhile();
    });
    const Clock::time_point start = Clock::now();
    const int result = Write(kLongBoundMs);
    *took = Clock::now() - start;
    other.join();
    return result;
  }
  std::wstring Reason() {
    const wchar_t* text = hid_error(dev_);
    return text != nullptr ? text : L"(none)";
  }
  hid_device* dev_ = nullptr;
  std::vector<uint8_t> report_ = std::vector<uint8_t>(64, 0x07);  // report 7
};

TEST_F(Writes, AReportNeverTakenFailsAtTheBoundItWasGiven) {
  sim::hold_writes(kReaderPath, true);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Write(200), -1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(Reason(), L"kIOReturnTimeout: the reader did not take the report within 200 ms");
  EXPECT_TRUE(sim::written(kReaderPath).empty());
  // The platform's own time-out completed it: the handle takes the next report.
  sim::hold_writes(kReaderPath, false);
  EXPECT_EQ(Write(200), 64);
  EXPECT_EQ(sim::written(kReaderPath).size(), 1u);
}

struct Ending {
  const char* name;
  std::function<void()> act;  // while the report is held
  const wchar_t* reason;
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class WaitEnding : public Writes, public ::testing::WithParamInterface<Ending> {};

// The wait ends at once, with the reason of what ended it, not at the bound.
TEST_P(WaitEnding, EndsTheWaitAtOnceWithItsReason) {
  sim::hold_writes(kReaderPath, true);
  Clock::duration took;
  EXPECT_EQ(WriteWhile(GetParam().act, &took), -1);
  EXPECT_LT(took, kAtOnce) << "waited for the bound";
  EXPECT_EQ(Reason(), GetParam().reason);
  EXPECT_TRUE(sim::written(kReaderPath).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitEnding,
    ::testing::Values(Ending{"unplugged", [] { sim::unplug(kReaderPath); },
                             L"kIOReturnNoDevice: gone"},
                      Ending{"cancelled", [] { hid_cancel_writes(); },
                             L"kIOReturnAborted: the write was given up: the process is ending"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bad order: the reader took the report, the removal reaches the handle, and only then the
// report's completion. The write is answered as written, not failed, and not at the bound.
TEST_F(Writes, AReportTakenBeforeTheRemovalIsWrittenWhenItsCompletionComesAfterIt) {
  sim::hold_completions(kReaderPath, true);
  Clock::duration took;
  const int result = WriteWhile(
      [this] {
        EXPECT_TRUE(WaitUntil([] { return sim::written(kReaderPath).size() == 1; }));
        sim::unplug(kReaderPath);
        EXPECT_EQ(sem_wait(&notify_), 0);  // the removal's post: the handle has seen it
        sim::hold_completions(kReaderPath, false);
      },
      &took);
  EXPECT_EQ(result, 64) << "a report the reader took was answered as failed";
  EXPECT_LT(took, kAtOnce);
  // Gone now, and said so.
  EXPECT_EQ(Write(kLongBoundMs), -1);
  EXPECT_EQ(Reason(), L"kIOReturnNoDevice: gone");
}

// After a cancel, later writes give up before anything is handed over, until hid_exit.
TEST_F(Writes, LaterWritesFailAtOnceUntilTheLayerEnds) {
  hid_cancel_writes();
  EXPECT_EQ(Write(kLongBoundMs), -1);
  EXPECT_EQ(Reason(), L"kIOReturnAborted: the write was given up: the process is ending");
  EXPECT_TRUE(sim::written(kReaderPath).empty());
  hid_exit();
  EXPECT_EQ(Write(kLongBoundMs), 64);
  EXPECT_EQ(sim::written(kReaderPath).size(), 1u);
}

// A cancelled write's report is still with the platform when the handle closes; its completion
// (the close aborts it) comes after hid_close has returned, on the main loop where the closed
// device waits, because another owner keeps the device object alive. It frees its record.
TEST_F(Writes, ACompletionAfterTheCloseTouchesOnlyItsOwnRecord) {
  sim::hold_writes(kReaderPath, true);
  Clock::duration took;
  // Records of earlier tests whose completions never came (their devices were released) stay.
  const size_t before = write_records_alive();
  EXPECT_EQ(WriteWhile([] { hid_cancel_writes(); }, &took), -1);
  EXPECT_EQ(write_records_alive(), before + 1) << "the record went while the platform has it";
  IOHIDDeviceRef device = dev_->device_ref;
  CFRetain(device);
  hid_close(dev_);
  dev_ = nullptr;
  EXPECT_TRUE(WaitUntil([before] {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    return write_records_alive() == before;
  })) << "the completion never came";
  CFRelease(device);
}

}  // namespace

namespace {

// The words name the bound in force; the default one keeps the log line its readers know.
TEST(WriteTimeoutWords, NameTheBoundAndKeepTheDefaultText) {
  EXPECT_EQ(hid_common::write_timeout_words(HID_WRITE_TIMEOUT_MS),
            "the reader did not take the report within 5 s");
  EXPECT_EQ(hid_common::write_timeout_words(60000),
            "the reader did not take the report within 60 s");
  EXPECT_EQ(hid_common::write_timeout_words(1500),
            "the reader did not take the report within 1500 ms");
  EXPECT_EQ(hid_write_timeout(), HID_WRITE_TIMEOUT_MS) << "no bound is given to this process";
}

}  // namespace

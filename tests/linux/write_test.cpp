// The bound on one output report and the reasons of failed writes and opens, with a pipe in
// place of the node: a full pipe is a reader that does not take the report.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/write_wait.h"
#include "hid/linux/backend.h"

namespace {

// Each fixture test gives a device record the write end of a non-blocking pipe, performs writes
// through it and then reads the failure text back from the same record. Filling the pipe first
// forces a write to wait, and the monotonic clock shows whether that wait ran its full bound or
// ended early. Cancellation outlasts the write it interrupts and is lifted by hid_exit, so the
// order of steps in that test matters.
class WriteTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the host does: a gone reader is an error, not our end
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    dev_ = hid_linux::new_device(nullptr);
    ASSERT_NE(dev_, nullptr);
    dev_->fd = pipe_[1];
    dev_->node = "/dev/hidraw7";
  }
  void TearDown() override {
    hid_linux::free_device(dev_);
    // An end that a test closed itself, or that was never made, is -1 and is skipped.
    for (int fd : pipe_)
      if (fd >= 0) close(fd);
  }
  // Writes whole blocks until the pipe refuses one; EAGAIN proves it stopped because the pipe is
  // full. The filler byte 0xEE differs from the report's 0x01, which lets a reader tell them
  // apart.
  void Fill() {
    std::vector<unsigned char> block(4096, 0xEE);
    while (write(pipe_[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
  }
  std::wstring Reason() {
    const wchar_t* text = hid_error(dev_);
    return text != nullptr ? text : L"(none)";
  }
  int pipe_[2] = {-1, -1};
  hid_device* dev_ = nullptr;
  std::vector<unsigned char> report_ = std::vector<unsigned char>(64, 0x01);
};

double MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
  return (now.tv_sec - start.tv_sec) * 1e3 + (now.tv_nsec - start.tv_nsec) / 1e6;
}

TEST_F(WriteTest, ANodeThatTakesNothingFailsOnceTheBoundHasPassed) {
  Fill();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(hid_linux::write_bounded(dev_, report_.data(), report_.size(), 100), -1);
  EXPECT_GE(MillisecondsSince(start), 100.0) << "gave up before the bound";
  EXPECT_EQ(
      Reason(),
      L"/dev/hidraw7: Connection timed out (the reader did not take the report within 100 ms)");
}

// hid_cancel_writes from another thread ends the wait at once, later writes the node cannot take
// fail without waiting, and after hid_exit writes wait again.
TEST_F(WriteTest, ACancelEndsTheWaitAndLaterOnesUntilTheLayerEnds) {
  Fill();
  // Cancels only once a write is counted as waiting, so the cancel must interrupt a wait already
  // begun.
  std::thread canceller([] {
    while (hid_common::waiting_writes() == 0) std::this_thread::yield();
    hid_cancel_writes();
  });
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(hid_linux::write_bounded(dev_, report_.data(), report_.size(), 60000), -1);
  canceller.join();
  // Half the 60000 ms bound separates a cancel from a timeout and leaves room for a slow machine.
  EXPECT_LT(MillisecondsSince(start), 30000.0) << "the cancel did not end the wait";
  const std::wstring cancelled =
      L"/dev/hidraw7: Operation canceled (the write was given up: the process is ending)";
  EXPECT_EQ(Reason(), cancelled);
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(hid_linux::write_bounded(dev_, report_.data(), report_.size(), 60000), -1);
  EXPECT_LT(MillisecondsSince(start), 30000.0) << "a later write waited";
  EXPECT_EQ(Reason(), cancelled);
  EXPECT_EQ(hid_common::waiting_writes(), 0);

  hid_exit();
  clock_gettime(CLOCK_MONOTONIC, &start);
  // The pipe is still full, so a write that waits again must use up its 50 ms.
  EXPECT_EQ(hid_linux::write_bounded(dev_, report_.data(), report_.size(), 50), -1);
  EXPECT_GE(MillisecondsSince(start), 50.0) << "still cancelled after hid_exit";
}

TEST_F(WriteTest, ANodeThatTakesTheReportLateStillGetsIt) {
  Fill();
  std::thread reader([this] {
    std::vector<unsigned char> sink(65536);
    // Empties the pipe, then takes the report once it comes.
    for (;;) {
      ssize_t n = read(pipe_[0], sink.data(), sink.size());
      // Filler ends in 0xEE and keeps the loop going; a 64-byte read with sink[63] equal to 0x01
      // is the report.
      if (n > 0 && n < static_cast<ssize_t>(sink.size()) && sink[n - 1] == 0x01) return;
      if (n < 0 && errno != EAGAIN) return;
    }
  });
  EXPECT_EQ(hid_linux::write_bounded(dev_, report_.data(), report_.size(), HID_WRITE_TIMEOUT_MS),
            64);
  reader.join();
}

TEST_F(WriteTest, FailuresSayWhyInTheNodesTerms) {
  EXPECT_EQ(hid_write(dev_, report_.data(), report_.size()), 64);
  EXPECT_EQ(hid_error(dev_), nullptr) << "nothing has failed yet";

  close(pipe_[0]);
  pipe_[0] = -1;
  EXPECT_EQ(hid_write(dev_, report_.data(), report_.size()), -1);
  EXPECT_EQ(Reason(), L"/dev/hidraw7: Broken pipe");

  // The read end is still closed, yet the reason is the missing id and not the broken pipe: the
  // empty length is caught first.
  EXPECT_EQ(hid_write(dev_, report_.data(), 0), -1);
  EXPECT_EQ(Reason(), L"/dev/hidraw7: Invalid argument (no report id)");

  dev_->disconnected = true;
  EXPECT_EQ(hid_write(dev_, report_.data(), report_.size()), -1);
  EXPECT_EQ(Reason(), L"/dev/hidraw7: No such device (the reader was unplugged)");
}

TEST(OpenReasons, APathThatIsNoNodeSaysSo) {
  // A failed open returns no device, so its reason is read through a null one.
  EXPECT_EQ(hid_open_path("IOService:/not/here"), nullptr);
  ASSERT_NE(hid_error(nullptr), nullptr);
  EXPECT_STREQ(hid_error(nullptr),
               L"IOService:/not/here: No such file or directory (not a hidraw "
               L"path)");
  hid_exit();
}

}  // namespace

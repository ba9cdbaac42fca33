// A device record without a platform device, for the parts of the backend that use POSIX
// threads alone: the report queue, the reads and their waits. Reports are fed in through the
// input-report callback, as the device thread would.
#ifndef ORBELIN_TESTS_HID_BARE_DEVICE_H
#define ORBELIN_TESTS_HID_BARE_DEVICE_H

#include <gtest/gtest.h>
#include <semaphore.h>

#include <vector>

#include "backend.h"

class BareDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sem_init(&notify_, 0, 0), 0);
    dev_ = new_hid_device();
    ASSERT_NE(dev_, nullptr);
    dev_->notify_sem = &notify_;
  }
  void TearDown() override {
    free_hid_device(dev_);
    sem_destroy(&notify_);
  }

  // Delivers `report` as the platform would on the device thread.
  void Arrive(std::vector<uint8_t> report) {
    hid_report_callback(dev_, kIOReturnSuccess, nullptr, kIOHIDReportTypeInput, 0, report.data(),
                        static_cast<CFIndex>(report.size()));
  }

  // A 64-byte report whose bytes all hold `tag`.
  static std::vector<uint8_t> Report(uint8_t tag, size_t size = 64) {
    return std::vector<uint8_t>(size, tag);
  }

  int Posts() {
    int value = -1;
    sem_getvalue(&notify_, &value);
    return value;
  }

  // The end of the device thread as readers see it: a flag, then the broadcast.
  void EndThread() {
    dev_->stopping = 1;
    pthread_mutex_lock(&dev_->queue_mutex);
    pthread_cond_broadcast(&dev_->queue_cond);
    pthread_mutex_unlock(&dev_->queue_mutex);
  }

  hid_device* dev_ = nullptr;
  sem_t notify_;
};

#endif  // ORBELIN_TESTS_HID_BARE_DEVICE_H

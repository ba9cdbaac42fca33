// A device record without a platform device, for the parts of the backend that use POSIX
// threads alone: the report queue, the reads and their waits. Reports are fed in through the
// input-report callback, as the device thread would.
#ifndef ORBELIN_TESTS_HID_BARE_DEVICE_H
#define ORBELIN_TESTS_HID_BARE_DEVICE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "../semaphore_value.h"
#include "backend.h"

class BareDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named, since macOS has no unnamed semaphores; the name goes at once, the semaphore stays.
    static int made = 0;
    char name[32];
    snprintf(name, sizeof name, "/orbl-t-%d-%d", static_cast<int>(getpid()), ++made);
    notify_ = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(notify_, SEM_FAILED);
    sem_unlink(name);
    dev_ = new_hid_device();
    ASSERT_NE(dev_, nullptr);
    dev_->notify_sem = notify_;
  }
  void TearDown() override {
    free_hid_device(dev_);
    if (notify_ != SEM_FAILED) sem_close(notify_);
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

  int Posts() { return SemaphoreValue(notify_); }

  // The end of the device thread as readers see it: a flag, then the broadcast.
  void EndThread() {
    dev_->stopping = 1;
    pthread_mutex_lock(&dev_->queue_mutex);
    pthread_cond_broadcast(&dev_->queue_cond);
    pthread_mutex_unlock(&dev_->queue_mutex);
  }

  hid_device* dev_ = nullptr;
  sem_t* notify_ = SEM_FAILED;
};

#endif  // ORBELIN_TESTS_HID_BARE_DEVICE_H

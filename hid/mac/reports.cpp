// Output and feature reports. A report is handed to the platform with a time-out and its
// completion comes on the device thread's run loop; the caller waits for it, so a reader that
// stops taking reports holds the caller for the write bound and no longer. A removal ends the wait
// as soon as the platform has said whether the reader took the report, and hid_cancel_writes ends
// it at once. Feature reads are synchronous on the caller's thread.
//
// Each report handed over gets a write_record that owns the bytes the platform reads until the
// completion, and is the completion's context. The handle points to it while it is in flight;
// hid_close hands a record still in flight over to its completion (abandon_write). So whichever of
// the completion and the close comes last frees it, and a completion that comes after the close,
// on whatever loop the platform then delivers it, touches only its own record.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "backend.h"
#include "common/write_wait.h"

struct write_record {
  hid_device* dev;     // under completion_mutex: NULL once the handle is closed
  uint8_t* bytes;      // owned: what the platform reads until the completion
  write_record* prev;  // in `abandoned` while dev is NULL
  write_record* next;
};

namespace {

// Guards each record's `dev` and the list of abandoned records. Taken before a handle's
// queue_mutex, never after it.
pthread_mutex_t completion_mutex = PTHREAD_MUTEX_INITIALIZER;
// Records whose handle was closed before their completion came. A platform that never delivers
// such a completion leaves its record here for the rest of the process: one small record per
// close with a report in flight, not a free that a late completion would then use.
write_record* abandoned = nullptr;
size_t records_alive = 0;

// The platform's own time-out ends the transfer; this margin covers a platform that does not
// complete it then, after which the record stays with the handle until its completion or close.
int completion_margin_ms(int timeout_ms) {
  return timeout_ms < 1000 ? timeout_ms : 1000;
}

write_record* new_record(hid_device* dev, const unsigned char* bytes, size_t count) {
  write_record* record = static_cast<write_record*>(calloc(1, sizeof(write_record)));
  if (record == nullptr) return nullptr;
  // At least one byte, so a report of none still has a buffer of its own.
  record->bytes = static_cast<uint8_t*>(malloc(count > 0 ? count : 1));
  if (record->bytes == nullptr) {
    free(record);
    return nullptr;
  }
  if (count > 0) memcpy(record->bytes, bytes, count);
  record->dev = dev;
  pthread_mutex_lock(&completion_mutex);
  ++records_alive;
  pthread_mutex_unlock(&completion_mutex);
  return record;
}

// completion_mutex held.
void free_record_locked(write_record* record) {
  free(record->bytes);
  free(record);
  --records_alive;
}

void free_record(write_record* record) {
  pthread_mutex_lock(&completion_mutex);
  free_record_locked(record);
  pthread_mutex_unlock(&completion_mutex);
}

// A removed device's thread waits until no report is in flight before it ends
// (device_thread.cpp): told through the stop source, which a thread between two runs of its loop
// does not miss. queue_mutex held; only while that thread is in its loop.
void release_removed_thread_locked(hid_device* dev) {
  if (!dev->disconnected || dev->thread_done) return;
  CFRunLoopSourceSignal(dev->stop_source);
  CFRunLoopWakeUp(dev->run_loop);
}

// The completion: on the device thread while the handle is open; after hid_close, wherever the
// platform delivers it, with only the record left to touch.
void report_sent(void* context, IOReturn result, void* /*sender*/, IOHIDReportType /*type*/,
                 uint32_t /*report_id*/, uint8_t* /*report*/, CFIndex /*length*/) {
  write_record* record = static_cast<write_record*>(context);
  pthread_mutex_lock(&completion_mutex);
  hid_device* dev = record->dev;
  if (dev != nullptr) {
    pthread_mutex_lock(&dev->queue_mutex);
    if (dev->write == record) dev->write = nullptr;
    dev->write_result = result;
    pthread_cond_broadcast(&dev->write_cond);
    release_removed_thread_locked(dev);
    pthread_mutex_unlock(&dev->queue_mutex);
  } else {
    if (record->prev != nullptr) {
      record->prev->next = record->next;
    } else {
      abandoned = record->next;
    }
    if (record->next != nullptr) record->next->prev = record->prev;
  }
  free_record_locked(record);
  pthread_mutex_unlock(&completion_mutex);
}

// hid_cancel_writes' wake-up of a write waiting on `arg`, a handle.
void wake_writer(void* arg) {
  hid_device* dev = static_cast<hid_device*>(arg);
  pthread_mutex_lock(&dev->queue_mutex);
  pthread_cond_broadcast(&dev->write_cond);
  pthread_mutex_unlock(&dev->queue_mutex);
}

// Waits for the completion of `record`: its result; kIOReturnNoDevice or kIOReturnNotOpen when
// the device thread ended first (no completion comes then), kIOReturnAborted for a cancel, and
// kIOReturnTimeout when nothing of this has come by `deadline`.
IOReturn wait_for_completion(hid_device* dev, const write_record* record,
                             const struct timespec& deadline) {
  pthread_mutex_lock(&dev->queue_mutex);
  while (dev->write == record && !dev->thread_done && !hid_common::writes_cancelled()) {
    if (hid_cond_wait_until(&dev->write_cond, &dev->queue_mutex, &deadline) == ETIMEDOUT) break;
  }
  IOReturn result = kIOReturnTimeout;
  if (dev->write != record) {
    result = dev->write_result;
  } else if (dev->thread_done) {
    result = dev->disconnected ? kIOReturnNoDevice : kIOReturnNotOpen;
  } else if (hid_common::writes_cancelled()) {
    result = kIOReturnAborted;
  }
  pthread_mutex_unlock(&dev->queue_mutex);
  return result;
}

// The reason of a failed wait, in the words that fit it.
void set_write_error(hid_device* dev, IOReturn result, int timeout_ms) {
  if (result == kIOReturnTimeout) {
    set_error(dev, result, hid_common::write_timeout_words(timeout_ms).c_str());
  } else if (result == kIOReturnAborted && hid_common::writes_cancelled()) {
    set_error(dev, result, hid_common::kCancelledWords);
  } else if (result == kIOReturnNotOpen) {
    set_error(dev, result, "the device's thread has ended");
  } else {
    set_error(dev, result);
  }
}

}  // namespace

bool write_in_flight(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  const bool in_flight = dev->write != nullptr;
  pthread_mutex_unlock(&dev->queue_mutex);
  return in_flight;
}

void abandon_write(hid_device* dev) {
  pthread_mutex_lock(&completion_mutex);
  pthread_mutex_lock(&dev->queue_mutex);
  write_record* record = dev->write;
  dev->write = nullptr;
  pthread_mutex_unlock(&dev->queue_mutex);
  if (record != nullptr) {
    record->dev = nullptr;
    record->prev = nullptr;
    record->next = abandoned;
    if (abandoned != nullptr) abandoned->prev = record;
    abandoned = record;
  }
  pthread_mutex_unlock(&completion_mutex);
}

size_t write_records_alive(void) {
  pthread_mutex_lock(&completion_mutex);
  const size_t count = records_alive;
  pthread_mutex_unlock(&completion_mutex);
  return count;
}

int set_report(hid_device* dev, IOHIDReportType type, const unsigned char* data, size_t length,
               int timeout_ms) {
  // data[0] is the report id, so there must be one; the result must fit the int it is given in.
  if (data == nullptr || length == 0 || length > INT_MAX) {
    set_error(dev, kIOReturnBadArgument, "no report id, or a report too long");
    return -1;
  }
  if (dev->disconnected) {
    set_error(dev, kIOReturnNoDevice);
    return -1;
  }
  pthread_mutex_lock(&dev->queue_mutex);
  const bool still_pending = dev->write != nullptr;
  const bool thread_done = dev->thread_done;
  pthread_mutex_unlock(&dev->queue_mutex);
  if (still_pending) {
    set_error(dev, kIOReturnBusy, "an earlier report was never completed");
    return -1;
  }
  if (thread_done) {
    set_write_error(dev, dev->disconnected ? kIOReturnNoDevice : kIOReturnNotOpen, timeout_ms);
    return -1;
  }
  // Report id 0 means the device uses no ids: the id byte is not part of the report.
  const unsigned char* bytes = data;
  size_t count = length;
  if (data[0] == 0) {
    ++bytes;
    --count;
  }
  hid_common::write_waiter waiter;
  waiter.wake = wake_writer;
  waiter.arg = dev;
  if (!hid_common::begin_write_wait(&waiter)) {
    set_error(dev, kIOReturnAborted, hid_common::kCancelledWords);
    return -1;
  }
  write_record* record = new_record(dev, bytes, count);
  if (record == nullptr) {
    hid_common::end_write_wait(&waiter);
    set_error(dev, kIOReturnNoMemory);
    return -1;
  }
  pthread_mutex_lock(&dev->queue_mutex);
  dev->write = record;
  pthread_mutex_unlock(&dev->queue_mutex);
  const IOReturn handed = IOHIDDeviceSetReportWithCallback(
      dev->device_ref, type, data[0], record->bytes, static_cast<CFIndex>(count),
      timeout_ms / 1000.0, report_sent, record);
  IOReturn result = handed;
  if (handed != kIOReturnSuccess) {
    // Nothing was handed over, so no completion comes.
    pthread_mutex_lock(&dev->queue_mutex);
    dev->write = nullptr;
    release_removed_thread_locked(dev);
    pthread_mutex_unlock(&dev->queue_mutex);
    free_record(record);
  } else {
    const struct timespec deadline =
        read_deadline(hid_clock_now(), timeout_ms + completion_margin_ms(timeout_ms));
    result = wait_for_completion(dev, record, deadline);
  }
  hid_common::end_write_wait(&waiter);
  if (result != kIOReturnSuccess) {
    set_write_error(dev, result, timeout_ms);
    return -1;
  }
  return static_cast<int>(length);
}

extern "C" int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeOutput, data, length, hid_write_timeout());
}

extern "C" int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeFeature, data, length, hid_write_timeout());
}

extern "C" int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (data == nullptr || length == 0 || length > INT_MAX) {
    set_error(dev, kIOReturnBadArgument, "no report id, or a buffer too long");
    return -1;
  }
  if (dev->disconnected) {
    set_error(dev, kIOReturnNoDevice);
    return -1;
  }
  CFIndex received = static_cast<CFIndex>(length);
  const IOReturn result =
      IOHIDDeviceGetReport(dev->device_ref, kIOHIDReportTypeFeature, data[0], data, &received);
  if (result != kIOReturnSuccess) {
    set_error(dev, result);
    return -1;
  }
  if (received < 0 || received > static_cast<CFIndex>(length)) {
    set_error(dev, kIOReturnError, "the platform gave more than the buffer holds");
    return -1;
  }
  return static_cast<int>(received);
}

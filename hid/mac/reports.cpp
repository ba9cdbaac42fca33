// Output and feature reports. A report is handed to the platform with a time-out and its
// completion comes on the device thread's run loop; the caller waits for it, so a reader that
// stops taking reports holds the caller for HID_WRITE_TIMEOUT_MS and no longer. Feature reads are
// synchronous on the caller's thread.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "backend.h"

namespace {

// The platform's own time-out ends the transfer; this margin covers a completion that cannot
// come (the device thread has ended), after which the buffer stays with the handle until close.
constexpr int kCompletionMarginMs = 1000;

// Runs on the device thread.
void report_sent(void* context, IOReturn result, void* /*sender*/, IOHIDReportType /*type*/,
                 uint32_t /*report_id*/, uint8_t* /*report*/, CFIndex /*length*/) {
  hid_device* dev = static_cast<hid_device*>(context);
  pthread_mutex_lock(&dev->queue_mutex);
  dev->write_pending = false;
  dev->write_result = result;
  pthread_cond_broadcast(&dev->write_cond);
  pthread_mutex_unlock(&dev->queue_mutex);
}

// A copy the platform may read until the completion: the caller's buffer is free on return.
bool take_copy(hid_device* dev, const unsigned char* bytes, size_t count) {
  if (count > dev->write_buffer_size) {
    uint8_t* bigger = static_cast<uint8_t*>(realloc(dev->write_buffer, count));
    if (bigger == nullptr) return false;
    dev->write_buffer = bigger;
    dev->write_buffer_size = count;
  }
  if (count > 0) memcpy(dev->write_buffer, bytes, count);
  return true;
}

// Waits for the completion; its result, or kIOReturnTimeout when it has not come by `deadline`.
IOReturn wait_for_completion(hid_device* dev, const struct timespec& deadline) {
  pthread_mutex_lock(&dev->queue_mutex);
  while (dev->write_pending) {
    if (hid_cond_wait_until(&dev->write_cond, &dev->queue_mutex, &deadline) == ETIMEDOUT) break;
  }
  const IOReturn result = dev->write_pending ? kIOReturnTimeout : dev->write_result;
  pthread_mutex_unlock(&dev->queue_mutex);
  return result;
}

}  // namespace

int set_report(hid_device* dev, IOHIDReportType type, const unsigned char* data, size_t length) {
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
  const bool still_pending = dev->write_pending;
  pthread_mutex_unlock(&dev->queue_mutex);
  if (still_pending) {
    set_error(dev, kIOReturnBusy, "an earlier report was never completed");
    return -1;
  }
  // Report id 0 means the device uses no ids: the id byte is not part of the report.
  const unsigned char* bytes = data;
  size_t count = length;
  if (data[0] == 0) {
    ++bytes;
    --count;
  }
  if (!take_copy(dev, bytes, count)) {
    set_error(dev, kIOReturnNoMemory);
    return -1;
  }
  pthread_mutex_lock(&dev->queue_mutex);
  dev->write_pending = true;
  pthread_mutex_unlock(&dev->queue_mutex);
  const IOReturn handed = IOHIDDeviceSetReportWithCallback(
      dev->device_ref, type, data[0], dev->write_buffer, static_cast<CFIndex>(count),
      HID_WRITE_TIMEOUT_MS / 1000.0, report_sent, dev);
  if (handed != kIOReturnSuccess) {
    pthread_mutex_lock(&dev->queue_mutex);
    dev->write_pending = false;  // nothing was handed over, so no completion comes
    pthread_mutex_unlock(&dev->queue_mutex);
    set_error(dev, handed);
    return -1;
  }
  const struct timespec deadline =
      read_deadline(hid_clock_now(), HID_WRITE_TIMEOUT_MS + kCompletionMarginMs);
  const IOReturn result = wait_for_completion(dev, deadline);
  if (result != kIOReturnSuccess) {
    set_error(
        dev, result,
        result == kIOReturnTimeout ? "the reader did not take the report within 5 s" : nullptr);
    return -1;
  }
  return static_cast<int>(length);
}

extern "C" int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeOutput, data, length);
}

extern "C" int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeFeature, data, length);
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

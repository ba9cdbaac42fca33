// The per-device report queue: filled on the device thread, emptied by reads and hid_close.
#include <stdlib.h>
#include <string.h>

#include "backend.h"

// Reports kept per device; an arrival beyond this drops the oldest.
static const int kMaxQueuedReports = 32;

void hid_report_callback(void* context, IOReturn /*result*/, void* /*sender*/,
                         IOHIDReportType /*type*/, uint32_t /*report_id*/, uint8_t* report,
                         CFIndex report_length) {
  hid_device* dev = static_cast<hid_device*>(context);
  // A collection without "MaxInputReportSize" gets calls with nothing in them: no report.
  if (report_length <= 0) return;
  const size_t length = static_cast<size_t>(report_length);
  queued_report* entry = static_cast<queued_report*>(calloc(1, sizeof(queued_report)));
  uint8_t* data = static_cast<uint8_t*>(calloc(length, 1));
  if (entry == nullptr || data == nullptr) {
    // Out of memory: the report is lost, and no post is made for a report that is not queued.
    free(entry);
    free(data);
    return;
  }
  if (length > 0) memcpy(data, report, length);
  entry->data = data;
  entry->length = length;
  entry->next = nullptr;

  pthread_mutex_lock(&dev->queue_mutex);
  if (dev->report_queue == nullptr) {
    dev->report_queue = entry;
  } else {
    int queued = 1;
    queued_report* last = dev->report_queue;
    while (last->next != nullptr) {
      last = last->next;
      ++queued;
    }
    last->next = entry;
    if (queued >= kMaxQueuedReports) {
      return_data(dev, nullptr, 0);
      ++dev->dropped_reports;
    }
  }
  pthread_cond_signal(&dev->queue_cond);
  pthread_mutex_unlock(&dev->queue_mutex);
  // Once per arrival (a dropping one too): each post stands for a report, which is queued by
  // now. Posted after the unlock: the consumer it wakes reads at once, and on one processor it
  // would otherwise find the lock held, sleep on it and need a second wake-up.
  if (dev->notify_sem != nullptr) sem_post(dev->notify_sem);
}

int return_data(hid_device* dev, unsigned char* data, size_t length) {
  queued_report* head = dev->report_queue;
  const size_t count = length < head->length ? length : head->length;
  if (data != nullptr && count > 0) memcpy(data, head->data, count);
  if (data != nullptr && count < head->length) ++dev->cut_reports;
  dev->report_queue = head->next;
  free(head->data);
  free(head);
  return static_cast<int>(count);
}

extern "C" size_t hid_take_cut_count(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  const size_t count = dev->cut_reports;
  dev->cut_reports = 0;
  pthread_mutex_unlock(&dev->queue_mutex);
  return count;
}

extern "C" int hid_has_input_reports(hid_device* dev) {
  return dev->report_buffer_size > 0 ? 1 : 0;
}

extern "C" size_t hid_take_dropped_count(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  const size_t count = dev->dropped_reports;
  dev->dropped_reports = 0;
  pthread_mutex_unlock(&dev->queue_mutex);
  return count;
}

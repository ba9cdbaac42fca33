// The report queue: filled by the device thread, emptied by reads on the caller's thread.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "backend.h"

namespace hid_linux {
namespace {

// Oldest report into `data`, cut to `length`; queue_mutex held, queue not empty.
int take_report(hid_device* dev, unsigned char* data, size_t length) {
  const std::vector<uint8_t>& report = dev->queue.front();
  size_t count = data == nullptr ? 0 : std::min(length, report.size());
  if (count > 0) memcpy(data, report.data(), count);
  if (data != nullptr && count < report.size()) ++dev->cut;
  dev->queue.pop_front();
  return static_cast<int>(count);
}

bool ending(const hid_device* dev) {
  return dev->disconnected || dev->stopping;
}

// Waits until a report is queued: 0 then, -1 when the device ends or the wait fails, and 1 when
// `deadline` (if given) passes first. queue_mutex held.
int wait_for_report(hid_device* dev, const timespec* deadline) {
  while (dev->queue.empty()) {
    if (ending(dev)) return -1;
    int rc = deadline != nullptr
                 ? pthread_cond_timedwait(&dev->queue_cond, &dev->queue_mutex, deadline)
                 : pthread_cond_wait(&dev->queue_cond, &dev->queue_mutex);
    if (rc == ETIMEDOUT) return dev->queue.empty() ? 1 : 0;
    if (rc != 0) return -1;
  }
  return 0;
}

// Appends to the queue; false, with the queue as it was, when memory runs out. queue_mutex held.
bool push_report(hid_device* dev, std::vector<uint8_t> entry) {
  try {
    dev->queue.push_back(std::move(entry));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

hid_device* new_device(sem_t* notify_sem) {
  hid_device* dev = nullptr;
  try {
    dev = new hid_device_();
    dev->read_buffer.resize(kReadBufferSize);
  } catch (const std::bad_alloc&) {
    delete dev;
    return nullptr;
  }
  dev->notify_sem = notify_sem;
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) {
    delete dev;
    return nullptr;
  }
  // Deadlines on the monotonic clock: setting the wall clock must not stretch or cut a wait.
  bool made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&dev->queue_cond, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  if (!made) {
    delete dev;
    return nullptr;
  }
  if (pthread_mutex_init(&dev->queue_mutex, nullptr) != 0) {
    pthread_cond_destroy(&dev->queue_cond);
    delete dev;
    return nullptr;
  }
  return dev;
}

void free_device(hid_device* dev) {
  if (dev == nullptr) return;
  pthread_cond_destroy(&dev->queue_cond);
  pthread_mutex_destroy(&dev->queue_mutex);
  delete dev;
}

void queue_report(hid_device* dev, const uint8_t* report, size_t length) {
  // Out of memory the report is lost: nothing is queued, and nothing is posted for it.
  std::vector<uint8_t> entry;
  try {
    entry.assign(report, report + length);
  } catch (const std::bad_alloc&) {
    return;
  }
  pthread_mutex_lock(&dev->queue_mutex);
  if (!push_report(dev, std::move(entry))) {
    pthread_mutex_unlock(&dev->queue_mutex);
    return;
  }
  if (dev->queue.size() > kMaxQueuedReports) {
    dev->queue.pop_front();
    ++dev->dropped;
  }
  pthread_cond_signal(&dev->queue_cond);
  sem_t* notify = dev->notify_sem;
  pthread_mutex_unlock(&dev->queue_mutex);
  // One post for every queued report, a dropping one included. Made after the unlock, so that the
  // reader it wakes does not find the lock still held; a read may take the report first, and the
  // post then costs the reader one read of nothing.
  if (notify != nullptr) sem_post(notify);
}

void end_of_device_thread(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  pthread_cond_broadcast(&dev->queue_cond);
  if (dev->disconnected && dev->notify_sem != nullptr) sem_post(dev->notify_sem);
  pthread_mutex_unlock(&dev->queue_mutex);
}

timespec deadline_after(const timespec& now, int milliseconds) {
  timespec deadline;
  deadline.tv_sec = now.tv_sec + milliseconds / 1000;
  deadline.tv_nsec = now.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace hid_linux

extern "C" {

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  pthread_mutex_lock(&dev->queue_mutex);
  int result = 0;
  if (!dev->queue.empty()) {
    result = hid_linux::take_report(dev, data, length);
  } else if (hid_linux::ending(dev)) {
    result = -1;
  } else if (milliseconds == -1 || milliseconds > 0) {
    timespec deadline;
    const timespec* until = nullptr;
    if (milliseconds > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      deadline = hid_linux::deadline_after(now, milliseconds);
      until = &deadline;
    }
    int waited = hid_linux::wait_for_report(dev, until);
    result = waited == 0 ? hid_linux::take_report(dev, data, length) : waited == 1 ? 0 : -1;
  }
  pthread_mutex_unlock(&dev->queue_mutex);
  // Reads may run on a thread of their own, whose failures the store does not keep.
  if (result < 0) {
    hid_linux::set_error(dev, dev->disconnected ? ENODEV : EIO,
                         dev->disconnected ? "the reader was unplugged" : "the handle is closing");
  }
  return result;
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  return hid_read_timeout(dev, data, length, dev->blocking ? -1 : 0);
}

size_t hid_take_cut_count(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  size_t count = dev->cut;
  dev->cut = 0;
  pthread_mutex_unlock(&dev->queue_mutex);
  return count;
}

int hid_has_input_reports(hid_device* dev) {
  // Without report ids every report the node gives is the collection's; with them, only the ids
  // the descriptor gives it.
  if (!dev->layout.uses_report_ids || dev->layout.collections.empty()) return 1;
  for (int owner : dev->layout.input_owner) {
    if (owner == dev->collection) return 1;
  }
  return 0;
}

size_t hid_take_dropped_count(hid_device* dev) {
  pthread_mutex_lock(&dev->queue_mutex);
  size_t count = dev->dropped;
  dev->dropped = 0;
  pthread_mutex_unlock(&dev->queue_mutex);
  return count;
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
  dev->blocking = nonblock == 0 ? 1 : 0;
  return 0;
}

}  // extern "C"

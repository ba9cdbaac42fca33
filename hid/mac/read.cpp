// Reads: take the oldest queued report, or wait for one in the caller's read mode.
#include "backend.h"

struct timespec read_deadline(struct timespec now, int milliseconds) {
  struct timespec deadline;
  deadline.tv_sec = now.tv_sec + milliseconds / 1000;
  deadline.tv_nsec = now.tv_nsec + (milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

static bool device_ending(const hid_device* dev) {
  return dev->stopping || dev->disconnected;
}

// A report that is queued when the device ends is still delivered: the queue is looked at before
// the flags, so a read never gives -1 while a report waits.
int cond_wait(hid_device* dev) {
  while (dev->report_queue == nullptr) {
    const int result = pthread_cond_wait(&dev->queue_cond, &dev->queue_mutex);
    if (result != 0) return result;
    if (dev->report_queue == nullptr && device_ending(dev)) return -1;
  }
  return 0;
}

int cond_timedwait(hid_device* dev, const struct timespec* deadline) {
  while (dev->report_queue == nullptr) {
    const int result = hid_cond_wait_until(&dev->queue_cond, &dev->queue_mutex, deadline);
    if (result != 0) return result;
    if (dev->report_queue == nullptr && device_ending(dev)) return -1;
  }
  return 0;
}

extern "C" int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                int milliseconds) {
  int result = -1;
  pthread_mutex_lock(&dev->queue_mutex);
  if (dev->report_queue != nullptr) {
    result = return_data(dev, data, length);
  } else if (device_ending(dev)) {
    result = -1;
  } else if (milliseconds == -1) {
    if (cond_wait(dev) == 0) result = return_data(dev, data, length);
  } else if (milliseconds > 0) {
    const struct timespec deadline = read_deadline(hid_clock_now(), milliseconds);
    const int waited = cond_timedwait(dev, &deadline);
    if (waited == 0) {
      result = return_data(dev, data, length);
    } else if (waited == ETIMEDOUT) {
      result = 0;
    }
  } else {
    result = 0;
  }
  pthread_mutex_unlock(&dev->queue_mutex);
  // Reads may run on a thread of their own, whose failures the store does not keep.
  if (result < 0) {
    if (dev->disconnected) {
      set_error(dev, kIOReturnNoDevice);
    } else {
      set_error(dev, kIOReturnNotOpen, "the device's thread has ended");
    }
  }
  return result;
}

extern "C" int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  return hid_read_timeout(dev, data, length, dev->blocking ? -1 : 0);
}

extern "C" int hid_set_nonblocking(hid_device* dev, int nonblock) {
  dev->blocking = nonblock == 0 ? 1 : 0;
  return 0;
}

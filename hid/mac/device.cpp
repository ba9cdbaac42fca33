// Making and releasing the record behind a handle.
#include <stdlib.h>

#include <new>

#include "backend.h"

// Builds a handle's record with its locks, conditions and barriers, and takes it apart again. The
// mode name, stop source and report buffer start out NULL, so the release also copes with a record
// whose open got only part way. It takes no lock: a device thread that was started must be joined
// first, as hid_close does.
hid_device* new_hid_device(void) {
  hid_device* dev = new (std::nothrow) hid_device_{};  // value-initialised: zeros, NULLs, flags 0
  if (dev == nullptr) return nullptr;
  dev->blocking = 1;
  // Each step undoes the ones before it on failure: nothing is destroyed that was not made.
  if (pthread_mutex_init(&dev->queue_mutex, nullptr) != 0) goto no_mutex;
  if (hid_cond_init(&dev->queue_cond) != 0) goto no_cond;
  if (hid_cond_init(&dev->write_cond) != 0) goto no_write_cond;
  if (pthread_barrier_init(&dev->start_barrier, nullptr, 2) != 0) goto no_start_barrier;
  if (pthread_barrier_init(&dev->stop_barrier, nullptr, 2) != 0) goto no_stop_barrier;
  return dev;

// The labels fall through in reverse order of making: a failed write_cond enters at no_write_cond,
// destroys queue_cond, then queue_mutex, and deletes the record.
no_stop_barrier:
  pthread_barrier_destroy(&dev->start_barrier);
no_start_barrier:
  pthread_cond_destroy(&dev->write_cond);
no_write_cond:
  pthread_cond_destroy(&dev->queue_cond);
no_cond:
  pthread_mutex_destroy(&dev->queue_mutex);
no_mutex:
  delete dev;
  return nullptr;
}

void free_hid_device(hid_device* dev) {
  if (dev == nullptr) return;
  queued_report* report = dev->report_queue;
  while (report != nullptr) {
    // Read first, since the link goes with the node.
    queued_report* next = report->next;
    free(report->data);
    free(report);
    report = next;
  }
  // CFRelease crashes on NULL, while free below accepts it.
  if (dev->run_loop_mode != nullptr) CFRelease(dev->run_loop_mode);
  if (dev->stop_source != nullptr) CFRelease(dev->stop_source);
  free(dev->report_buffer);
  pthread_barrier_destroy(&dev->stop_barrier);
  pthread_barrier_destroy(&dev->start_barrier);
  pthread_cond_destroy(&dev->write_cond);
  pthread_cond_destroy(&dev->queue_cond);
  pthread_mutex_destroy(&dev->queue_mutex);
  delete dev;
}

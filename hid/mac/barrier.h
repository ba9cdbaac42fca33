// A reusable two-party barrier for the device thread's start and stop handshakes; the macOS
// threads library has no pthread_barrier_t, so the backend brings its own.
#ifndef ORBELIN_HID_MAC_BARRIER_H
#define ORBELIN_HID_MAC_BARRIER_H

#include <pthread.h>

struct hid_barrier {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int count;       // parties arrived in the current cycle
  int trip_count;  // parties that release the barrier
  unsigned cycle;  // bumped at each release, so a spurious wake-up does not release a waiter
};

// Named apart from the threads library's own barrier, which Linux has.
int pthread_barrier_init(hid_barrier* barrier, const void* attributes, unsigned int count);
int pthread_barrier_wait(hid_barrier* barrier);
int pthread_barrier_destroy(hid_barrier* barrier);

#endif  // ORBELIN_HID_MAC_BARRIER_H

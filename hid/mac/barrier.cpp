/*
 * Counts arrivals under a mutex; the last one starts a new cycle and wakes the rest, which sleep
 * until the cycle changes.
 */
#include "barrier.h"

#include <errno.h>

int pthread_barrier_init(hid_barrier* barrier, const void* /*attributes*/, unsigned int count) {
  if (count == 0) {
    errno = EINVAL;
    return -1;
  }
  if (pthread_mutex_init(&barrier->mutex, nullptr) != 0) return -1;
  if (pthread_cond_init(&barrier->cond, nullptr) != 0) {
    pthread_mutex_destroy(&barrier->mutex);
    return -1;
  }
  barrier->trip_count = static_cast<int>(count);
  barrier->count = 0;
  barrier->cycle = 0;
  return 0;
}

int pthread_barrier_wait(hid_barrier* barrier) {
  pthread_mutex_lock(&barrier->mutex);
  ++barrier->count;
  if (barrier->count >= barrier->trip_count) {
    // With trip_count 2, the first arrival sleeps at 1; the second reaches 2 and zeroes the count
    // for the next round.
    barrier->count = 0;
    ++barrier->cycle;
    pthread_cond_broadcast(&barrier->cond);
    pthread_mutex_unlock(&barrier->mutex);
    return 1;
  }
  const unsigned cycle = barrier->cycle;
  while (cycle == barrier->cycle) pthread_cond_wait(&barrier->cond, &barrier->mutex);
  pthread_mutex_unlock(&barrier->mutex);
  return 0;
}

// No thread may still be inside a wait, since both primitives go away here.
int pthread_barrier_destroy(hid_barrier* barrier) {
  pthread_cond_destroy(&barrier->cond);
  pthread_mutex_destroy(&barrier->mutex);
  return 0;
}

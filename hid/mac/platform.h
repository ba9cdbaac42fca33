// The one seam between the backend and its platform: IOKit and CoreFoundation on macOS, our
// stand-in of them elsewhere. Nothing else in the backend knows which one it is built against.
//
// Besides the headers this holds the single POSIX difference the backend meets: read deadlines
// are kept on the monotonic clock, so that a change of the wall clock cannot stretch or cut a
// wait, and macOS has no pthread_condattr_setclock to put a condition on that clock.
#ifndef ORBELIN_HID_MAC_PLATFORM_H
#define ORBELIN_HID_MAC_PLATFORM_H

#include <errno.h>
#include <pthread.h>
#include <time.h>

// Now on the clock that read deadlines are measured on.
static inline struct timespec hid_clock_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

#ifdef __APPLE__

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hid/IOHIDDevice.h>
#include <IOKit/hid/IOHIDManager.h>

// kIOMasterPortDefault's value; the name itself is deprecated from macOS 12 on.
#define HID_REGISTRY_PORT MACH_PORT_NULL

// Conditions keep the default clock; hid_cond_wait_until turns the deadline into a relative wait.
static inline int hid_cond_init(pthread_cond_t* cond) {
  return pthread_cond_init(cond, NULL);
}

// Waits on `cond` until the monotonic `deadline`: 0 when woken, ETIMEDOUT once it has passed.
static inline int hid_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                      const struct timespec* deadline) {
  struct timespec now = hid_clock_now();
  struct timespec left;
  left.tv_sec = deadline->tv_sec - now.tv_sec;
  left.tv_nsec = deadline->tv_nsec - now.tv_nsec;
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  if (left.tv_sec < 0) return ETIMEDOUT;
  return pthread_cond_timedwait_relative_np(cond, mutex, &left);
}

#else

#include "cf/cf.h"
#include "iokit/iokit_hid.h"

#define HID_REGISTRY_PORT kIOMasterPortDefault

// A condition whose timed waits take deadlines on the monotonic clock.
static inline int hid_cond_init(pthread_cond_t* cond) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return -1;
  int result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (result == 0) result = pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
  return result;
}

// Waits on `cond` until the monotonic `deadline`: 0 when woken, ETIMEDOUT once it has passed.
static inline int hid_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                      const struct timespec* deadline) {
  return pthread_cond_timedwait(cond, mutex, deadline);
}

#endif

#endif  // ORBELIN_HID_MAC_PLATFORM_H

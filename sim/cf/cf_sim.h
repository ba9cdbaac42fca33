// What the rest of the simulated platform (the IOKit stand-in and the bus) needs from the
// CoreFoundation stand-in beyond the public subset in cf.h. Not for the backend.
#ifndef ORBELIN_SIM_CF_CF_SIM_H
#define ORBELIN_SIM_CF_CF_SIM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cf/cf.h"

// Every stand-in object starts with this header, so CFRetain/CFRelease/CFGetTypeID work on all.
struct cfsim_object {
  CFTypeID type;
  std::atomic<long> refs;
  bool constant;  // constant strings ignore retain and release
};

// Misuse that crashes the platform (a null object, a wrong type, a range out of bounds, a freed
// run loop, a race the platform loses) ends the process here too, with a line naming the call,
// so a test sees the fault where it happens.
[[noreturn]] void cfsim_fail(const char* call, const char* what);

// Registers an object type of the IOKit stand-in; `finalize` frees the object when its last
// reference goes.
CFTypeID cfsim_register_type(const char* name, void (*finalize)(cfsim_object* object));
// Sets the header of a new object of a registered type: one reference.
void cfsim_init_object(cfsim_object* object, CFTypeID type);

// Makers for the values the bus hands out as device properties. Each returns one reference.
CFStringRef cfsim_string_create(const std::u16string& units);
CFNumberRef cfsim_number_create(int64_t value);
CFSetRef cfsim_set_create(const void* const* values, CFIndex count);  // retains the values
std::u16string cfsim_string_units(CFStringRef string);
bool cfsim_string_equal(CFStringRef a, CFStringRef b);

// Objects scheduled on a run loop (the IOKit stand-in's devices and managers) count as sources
// of the mode they are scheduled in: a mode with one is not "finished". Attaching keeps no
// reference: when the loop's thread ends, the loop drops its owners and goes, and an owner that
// detaches from it afterwards ends the process (the platform would use freed memory).
void cfsim_runloop_attach(CFRunLoopRef loop, CFStringRef mode, const void* owner);
void cfsim_runloop_detach(CFRunLoopRef loop, CFStringRef mode, const void* owner);
// Owners attached to `loop` in `mode`: a test's look at what is scheduled there.
long cfsim_runloop_owners(CFRunLoopRef loop, CFStringRef mode);
// A new reference to `loop`, or null when it has been freed (its thread ended) or is going: for
// the IOKit stand-in, which holds raw pointers to loops as the platform does.
CFRunLoopRef cfsim_runloop_retain_live(CFRunLoopRef loop);

// Queues `work` for `owner` on `loop`: it runs on the loop's thread, in order, while the loop
// runs in `mode`, and counts as a handled source. Work whose owner is detached from that loop and
// mode before it runs is discarded without running. Callable from any thread that holds a
// reference to `loop`; wakes the loop.
void cfsim_runloop_post(CFRunLoopRef loop, CFStringRef mode, const void* owner,
                        std::function<void()> work);

// Number of stand-in objects alive (strings, numbers, sets, run-loop sources, run loops and
// registered types), constant strings and the main run loop excluded: a test's leak check.
long cfsim_live_objects();

#endif  // ORBELIN_SIM_CF_CF_SIM_H

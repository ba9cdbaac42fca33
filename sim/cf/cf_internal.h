// Private to the CoreFoundation stand-in: the layouts of its own object types and the helpers
// its files share. The IOKit stand-in and the bus use cf_sim.h instead.
#ifndef ORBELIN_SIM_CF_CF_INTERNAL_H
#define ORBELIN_SIM_CF_CF_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "cf/cf_sim.h"

// Type ids of the stand-in's own types; registered types are numbered after them.
enum : CFTypeID {
  cfsim_type_string = 1,
  cfsim_type_number = 2,
  cfsim_type_set = 3,
  cfsim_type_runloop = 4,
  cfsim_type_runloop_source = 5,
  cfsim_first_registered_type = 16,
};

struct __CFString {
  cfsim_object header;
  std::u16string units;
};

struct __CFNumber {
  cfsim_object header;
  int64_t value;
};

struct __CFSet {
  cfsim_object header;
  std::vector<const void*> values;  // each holds one reference
};

// `cf` as a stand-in object of `type`, or a failure of `call`.
cfsim_object* cfsim_checked(CFTypeRef cf, CFTypeID type, const char* call);

template <typename T>
T* cfsim_as(CFTypeRef cf, CFTypeID type, const char* call) {
  return reinterpret_cast<T*>(cfsim_checked(cf, type, call));
}

// Finalisers of the built-in types, called by CFRelease on the last reference.
void cfsim_string_finalize(cfsim_object* object);
void cfsim_number_finalize(cfsim_object* object);
void cfsim_set_finalize(cfsim_object* object);
void cfsim_runloop_finalize(cfsim_object* object);
void cfsim_runloop_source_finalize(cfsim_object* object);

// Takes an object that lives as long as the process (the main run loop) out of
// cfsim_live_objects, so that a leak check does not depend on when it was made.
void cfsim_uncount(cfsim_object* object);

#endif  // ORBELIN_SIM_CF_CF_INTERNAL_H

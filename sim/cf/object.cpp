// The object model: one header in every object, thread-safe reference counts, type ids and the
// finaliser of each type.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cf/cf_internal.h"

namespace {

// Room for the built-in types and the few the IOKit stand-in registers.
constexpr CFTypeID max_types = 64;

struct type_entry {
  const char* name;
  void (*finalize)(cfsim_object* object);
};

std::atomic<long> live_objects{0};

std::mutex registry_mutex;  // guards registered_count and the entries past the built-in ones
CFTypeID registered_count = cfsim_first_registered_type;
std::array<type_entry, max_types> types = {{
    {nullptr, nullptr},
    {"CFString", cfsim_string_finalize},
    {"CFNumber", cfsim_number_finalize},
    {"CFSet", cfsim_set_finalize},
    {"CFRunLoop", cfsim_runloop_finalize},
    {"CFRunLoopSource", cfsim_runloop_source_finalize},
}};

cfsim_object* header_of(CFTypeRef cf, const char* call) {
  if (cf == nullptr) cfsim_fail(call, "null object");
  return reinterpret_cast<cfsim_object*>(const_cast<void*>(cf));
}

void (*finalizer_of(CFTypeID type))(cfsim_object*) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return type < max_types ? types[type].finalize : nullptr;
}

}  // namespace

void cfsim_fail(const char* call, const char* what) {
  std::fprintf(stderr, "cfsim: %s: %s\n", call, what);
  std::abort();
}

cfsim_object* cfsim_checked(CFTypeRef cf, CFTypeID type, const char* call) {
  cfsim_object* object = header_of(cf, call);
  if (object->type != type) cfsim_fail(call, "object of the wrong type");
  return object;
}

CFTypeID cfsim_register_type(const char* name, void (*finalize)(cfsim_object* object)) {
  if (name == nullptr || finalize == nullptr)
    cfsim_fail("cfsim_register_type", "no name or finaliser");
  std::lock_guard<std::mutex> lock(registry_mutex);
  // Registering a name again gives the same id, so a stand-in that registers lazily cannot run out.
  for (CFTypeID id = cfsim_first_registered_type; id < registered_count; ++id) {
    if (std::strcmp(types[id].name, name) == 0) {
      types[id].finalize = finalize;
      return id;
    }
  }
  if (registered_count == max_types) cfsim_fail("cfsim_register_type", "too many types");
  types[registered_count] = {name, finalize};
  return registered_count++;
}

void cfsim_init_object(cfsim_object* object, CFTypeID type) {
  object->type = type;
  object->refs.store(1, std::memory_order_relaxed);
  object->constant = false;
  live_objects.fetch_add(1, std::memory_order_relaxed);
}

void cfsim_uncount(cfsim_object* object) {
  (void)object;
  live_objects.fetch_sub(1, std::memory_order_relaxed);
}

long cfsim_live_objects() {
  return live_objects.load(std::memory_order_acquire);
}

CFTypeRef CFRetain(CFTypeRef cf) {
  cfsim_object* object = header_of(cf, "CFRetain");
  if (!object->constant) object->refs.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  cfsim_object* object = header_of(cf, "CFRelease");
  if (object->constant) return;
  // Release ordering publishes this thread's writes to the one that finalises; the acquire on
  // the last reference makes them visible to it.
  long before = object->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before > 1) return;
  if (before < 1) cfsim_fail("CFRelease", "object released more often than retained");
  void (*finalize)(cfsim_object*) = finalizer_of(object->type);
  if (finalize == nullptr) cfsim_fail("CFRelease", "object of an unknown type");
  finalize(object);
  live_objects.fetch_sub(1, std::memory_order_release);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return header_of(cf, "CFGetTypeID")->type;
}

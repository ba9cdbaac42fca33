// CFSet: the HID manager's device sets. Holds a reference to each distinct value.
#include <unordered_set>

#include "cf/cf_internal.h"

namespace {

// CFEqual for the values a set of ours can hold: identity, or equal strings or numbers.
bool values_equal(const void* a, const void* b) {
  if (a == b) return true;
  CFTypeID type = CFGetTypeID(a);
  if (type != CFGetTypeID(b)) return false;
  if (type == cfsim_type_string) {
    return cfsim_string_equal(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b));
  }
  if (type == cfsim_type_number) {
    return static_cast<const __CFNumber*>(a)->value == static_cast<const __CFNumber*>(b)->value;
  }
  return false;
}

}  // namespace

void cfsim_set_finalize(cfsim_object* object) {
  auto* set = reinterpret_cast<__CFSet*>(object);
  for (const void* value : set->values) CFRelease(value);
  delete set;
}

CFSetRef cfsim_set_create(const void* const* values, CFIndex count) {
  auto* set = new __CFSet{{}, {}};
  // Values of other types are equal only to themselves: looked up by identity, so that a set of
  // many devices is made in linear time, as the platform's hashed sets are.
  std::unordered_set<const void*> identities;
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeID type = CFGetTypeID(values[i]);
    bool seen = false;
    if (type == cfsim_type_string || type == cfsim_type_number) {
      for (const void* held : set->values) seen = seen || values_equal(held, values[i]);
    } else {
      seen = !identities.insert(values[i]).second;
    }
    if (!seen) set->values.push_back(CFRetain(values[i]));
  }
  cfsim_init_object(&set->header, cfsim_type_set);
  return set;
}

CFIndex CFSetGetCount(CFSetRef theSet) {
  return static_cast<CFIndex>(
      cfsim_as<const __CFSet>(theSet, cfsim_type_set, "CFSetGetCount")->values.size());
}

void CFSetGetValues(CFSetRef theSet, const void** values) {
  const auto* set = cfsim_as<const __CFSet>(theSet, cfsim_type_set, "CFSetGetValues");
  if (values == nullptr) cfsim_fail("CFSetGetValues", "null values array");
  for (size_t i = 0; i < set->values.size(); ++i) values[i] = set->values[i];
}

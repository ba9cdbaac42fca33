// CFNumber: the bus hands out integer properties as numbers; the backend reads them as SInt32.
#include "cf/cf_internal.h"

void cfsim_number_finalize(cfsim_object* object) {
  delete reinterpret_cast<__CFNumber*>(object);
}

CFNumberRef cfsim_number_create(int64_t value) {
  auto* number = new __CFNumber{{}, value};
  cfsim_init_object(&number->header, cfsim_type_number);
  return number;
}

CFTypeID CFNumberGetTypeID(void) {
  return cfsim_type_number;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  const auto* self = cfsim_as<const __CFNumber>(number, cfsim_type_number, "CFNumberGetValue");
  if (valuePtr == nullptr) cfsim_fail("CFNumberGetValue", "null value pointer");
  if (theType != kCFNumberSInt32Type) return false;
  // As on the platform, a value that does not fit is still stored, cut to its low 32 bits, and
  // the result says the conversion was lossy.
  auto cut = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(self->value)));
  *static_cast<SInt32*>(valuePtr) = cut;
  return cut == self->value;
}

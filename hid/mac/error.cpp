// The one place that turns an IOReturn into words and a kind, for the reasons hid_error gives
// (kept in hid/common's store).
#include <stdio.h>

#include <string>

#include "backend.h"

namespace {

struct ioreturn_words {
  const char* name;
  const char* meaning;
};

// The results this backend meets, named as the platform's IOReturn.h names them.
ioreturn_words words_of(IOReturn result) {
  switch (result) {
    case kIOReturnSuccess:
      return {"kIOReturnSuccess", "no error"};
    case kIOReturnError:
      return {"kIOReturnError", "general error"};
    case kIOReturnNoMemory:
      return {"kIOReturnNoMemory", "out of memory"};
    case kIOReturnNoResources:
      return {"kIOReturnNoResources", "out of resources"};
    case kIOReturnNoDevice:
      return {"kIOReturnNoDevice", "gone"};
    case kIOReturnNotPrivileged:
      return {"kIOReturnNotPrivileged", "not permitted"};
    case kIOReturnBadArgument:
      return {"kIOReturnBadArgument", "invalid argument"};
    case kIOReturnExclusiveAccess:
      return {"kIOReturnExclusiveAccess", "in use by another program"};
    case kIOReturnUnsupported:
      return {"kIOReturnUnsupported", "not supported"};
    case kIOReturnNotOpen:
      return {"kIOReturnNotOpen", "not open"};
    case kIOReturnBusy:
      return {"kIOReturnBusy", "busy"};
    case kIOReturnTimeout:
      return {"kIOReturnTimeout", "timed out"};
    case kIOReturnNotAttached:
      return {"kIOReturnNotAttached", "not attached"};
    case kIOReturnNotPermitted:
      return {"kIOReturnNotPermitted", "not permitted"};
    case kIOReturnAborted:
      return {"kIOReturnAborted", "cancelled"};
    case kIOReturnNotResponding:
      return {"kIOReturnNotResponding", "not responding"};
    case kIOReturnNotFound:
      return {"kIOReturnNotFound", "not found"};
    default:
      return {nullptr, nullptr};
  }
}

hid_reason_kind kind_of(IOReturn result) {
  switch (result) {
    case kIOReturnNotPrivileged:
    case kIOReturnNotPermitted:
      return HID_REASON_DENIED;
    case kIOReturnExclusiveAccess:
      return HID_REASON_IN_USE;
    case kIOReturnNoDevice:
    case kIOReturnNotAttached:
    case kIOReturnNotFound:
      return HID_REASON_GONE;
    case kIOReturnTimeout:
      return HID_REASON_TIMED_OUT;
    default:
      return HID_REASON_OTHER;
  }
}

std::string reason_text(IOReturn result, const char* detail) {
  ioreturn_words words = words_of(result);
  char text[160];
  if (words.name != nullptr) {
    snprintf(text, sizeof text, "%s: %s", words.name, detail != nullptr ? detail : words.meaning);
  } else {
    snprintf(text, sizeof text, "IOReturn 0x%08x: %s", static_cast<unsigned>(result),
             detail != nullptr ? detail : "unknown error");
  }
  return text;
}

}  // namespace

void set_error(hid_device* dev, IOReturn result, const char* detail) {
  hid_common::keep(dev->reasons, kind_of(result), reason_text(result, detail));
}

void set_open_error(IOReturn result, const char* detail) {
  hid_common::keep(hid_common::open_reasons(), kind_of(result), reason_text(result, detail));
}

namespace hid_common {

reason_store& reasons_of(hid_device* dev) {
  return dev->reasons;
}

void keep_nothing_matched(unsigned short vendor_id, unsigned short product_id) {
  char detail[48];
  snprintf(detail, sizeof detail, "no collection matches %04hx:%04hx", vendor_id, product_id);
  set_open_error(kIOReturnNotFound, detail);
}

}  // namespace hid_common

// The one place that turns an IOReturn into words, and the reasons hid_error gives: per handle
// for its operations, per thread for the opens.
#include <stdio.h>
#include <string.h>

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

// The wide text of the reason; our words are ASCII, so a byte is a character.
std::wstring reason_text(IOReturn result, const char* detail) {
  ioreturn_words words = words_of(result);
  char text[160];
  if (words.name != nullptr) {
    snprintf(text, sizeof text, "%s: %s", words.name, detail != nullptr ? detail : words.meaning);
  } else {
    snprintf(text, sizeof text, "IOReturn 0x%08x: %s", static_cast<unsigned>(result),
             detail != nullptr ? detail : "unknown error");
  }
  return std::wstring(text, text + strlen(text));
}

// The opens' reason, for the thread that makes them (hid.h).
thread_local std::wstring open_reason;

}  // namespace

void set_error(hid_device* dev, IOReturn result, const char* detail) {
  dev->last_error = reason_text(result, detail);
}

void set_open_error(IOReturn result, const char* detail) {
  open_reason = reason_text(result, detail);
}

extern "C" const wchar_t* hid_error(hid_device* dev) {
  const std::wstring& reason = dev != nullptr ? dev->last_error : open_reason;
  return reason.empty() ? nullptr : reason.c_str();
}

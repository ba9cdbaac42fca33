// The hidraw backend's words for the reasons hid_error gives: the node and the errno text,
// "/dev/hidraw3: Permission denied", and the kind the errno stands for.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "backend.h"

namespace hid_linux {
namespace {

hid_reason_kind kind_of(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return HID_REASON_DENIED;
    case EBUSY:
      return HID_REASON_IN_USE;
    case ENODEV:
    case ENOENT:
    case ENXIO:
      return HID_REASON_GONE;
    case ETIMEDOUT:
      return HID_REASON_TIMED_OUT;
    default:
      return HID_REASON_OTHER;
  }
}

std::string words(const std::string& where, int error, const char* detail) {
  std::string text = where + ": " + errno_text(error);
  if (detail != nullptr) text += std::string(" (") + detail + ")";
  return text;
}

}  // namespace

std::string errno_text(int error) {
  char buffer[128];
  // The GNU strerror_r returns its text, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

void set_error(hid_device* dev, int error, const char* detail) {
  hid_common::keep(dev->reasons, kind_of(error),
                   words(dev->node.empty() ? "hidraw" : dev->node, error, detail));
}

void set_open_error(const std::string& where, int error, const char* detail) {
  hid_common::keep(hid_common::open_reasons(), kind_of(error),
                   words(where.empty() ? "(empty path)" : where, error, detail));
}

}  // namespace hid_linux

namespace hid_common {

reason_store& reasons_of(hid_device* dev) {
  return dev->reasons;
}

void keep_nothing_matched(unsigned short vendor_id, unsigned short product_id) {
  char ids[16];
  snprintf(ids, sizeof ids, "%04hx:%04hx", vendor_id, product_id);
  hid_linux::set_open_error(ids, ENODEV, "no collection matches");
}

}  // namespace hid_common

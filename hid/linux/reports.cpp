// Output and feature reports, and the strings of an open handle. Every report goes to the node:
// the kernel takes the first byte as the report id and, for a device without ids, leaves out a
// 0 there on the way to the transport.
#include <errno.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>

#include "backend.h"

namespace hid_linux {
namespace {

// The length field of the feature ioctls has 14 bits.
constexpr size_t kMaxIoctlLength = 16383;

// A transfer that moved fewer bytes than asked has not sent the report. A failure's reason is
// set where it happened; a short one's here.
int whole_or_failed(hid_device* dev, ssize_t done, size_t length) {
  if (done < 0) return -1;
  if (static_cast<size_t>(done) == length) return static_cast<int>(length);
  set_error(dev, EIO, "the report went out short");
  return -1;
}

// A report to move needs its report id and a node that is still there.
bool may_transfer(hid_device* dev, const unsigned char* data, size_t length) {
  if (data == nullptr || length == 0) {
    set_error(dev, EINVAL, "no report id");
    return false;
  }
  if (dev->disconnected) {
    set_error(dev, ENODEV, "the reader was unplugged");
    return false;
  }
  return true;
}

int copy_string(const StringProperty& property, wchar_t* string, size_t maxlen) {
  if (maxlen == 0) return 0;
  string[0] = 0;
  if (!property.present) return -1;
  size_t count = std::min(property.text.size(), maxlen - 1);
  wmemcpy(string, property.text.data(), count);
  string[count] = 0;
  return 0;
}

}  // namespace
}  // namespace hid_linux

extern "C" {

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (!hid_linux::may_transfer(dev, data, length)) return -1;
  ssize_t n = hid_linux::write_bounded(dev, data, length, hid_write_timeout());
  return hid_linux::whole_or_failed(dev, n, length);
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  if (!hid_linux::may_transfer(dev, data, length)) return -1;
  if (length > hid_linux::kMaxIoctlLength) {
    hid_linux::set_error(dev, EINVAL, "a feature report of at most 16383 bytes");
    return -1;
  }
  // The kernel bounds the transfer itself (5 s on USB).
  int rc = ioctl(dev->fd, HIDIOCSFEATURE(length), data);
  if (rc < 0) hid_linux::set_error(dev, errno);
  return hid_linux::whole_or_failed(dev, rc, length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (!hid_linux::may_transfer(dev, data, length)) return -1;
  // The kernel never returns more than a report's worth, so a longer buffer needs no more room.
  size_t asked = std::min(length, hid_linux::kMaxIoctlLength);
  int rc = ioctl(dev->fd, HIDIOCGFEATURE(asked), data);
  if (rc < 0) hid_linux::set_error(dev, errno);
  return rc < 0 ? -1 : rc;
}

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return hid_linux::copy_string(dev->manufacturer, string, maxlen);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return hid_linux::copy_string(dev->product, string, maxlen);
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return hid_linux::copy_string(dev->serial, string, maxlen);
}

// hidraw cannot fetch a string descriptor by index, and saying 0 would pass an untouched buffer
// off as a string.
int hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) {
  return -1;
}

}  // extern "C"

// Output and feature reports, sent and received synchronously on the caller's thread.
#include <limits.h>

#include "backend.h"

int set_report(hid_device* dev, IOHIDReportType type, const unsigned char* data, size_t length) {
  // data[0] is the report id, so there must be one; the result must fit the int it is given in.
  if (data == nullptr || length == 0 || length > INT_MAX) return -1;
  if (dev->disconnected) return -1;
  // Report id 0 means the device uses no ids: the id byte is not part of the report.
  const unsigned char* bytes = data;
  CFIndex count = static_cast<CFIndex>(length);
  if (data[0] == 0) {
    ++bytes;
    --count;
  }
  if (dev->disconnected) return -1;
  const IOReturn result = IOHIDDeviceSetReport(dev->device_ref, type, data[0], bytes, count);
  return result == kIOReturnSuccess ? static_cast<int>(length) : -1;
}

extern "C" int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeOutput, data, length);
}

extern "C" int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  return set_report(dev, kIOHIDReportTypeFeature, data, length);
}

extern "C" int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (data == nullptr || length == 0 || length > INT_MAX) return -1;
  if (dev->disconnected) return -1;
  CFIndex received = static_cast<CFIndex>(length);
  const IOReturn result =
      IOHIDDeviceGetReport(dev->device_ref, kIOHIDReportTypeFeature, data[0], data, &received);
  if (result != kIOReturnSuccess || received < 0 || received > static_cast<CFIndex>(length))
    return -1;
  return static_cast<int>(received);
}

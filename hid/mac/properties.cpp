// Reading a device object's properties: numbers as signed 32-bit values, strings as UTF-32 wide
// characters cut to the caller's buffer.
#include <limits.h>
#include <stdlib.h>

#include "backend.h"

int32_t get_int_property(IOHIDDeviceRef device, CFStringRef key) {
  CFTypeRef value = IOHIDDeviceGetProperty(device, key);
  int32_t number = 0;
  if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
  }
  return number;
}

unsigned short get_vendor_id(IOHIDDeviceRef device) {
  return static_cast<unsigned short>(get_int_property(device, CFSTR("VendorID")));
}

unsigned short get_product_id(IOHIDDeviceRef device) {
  return static_cast<unsigned short>(get_int_property(device, CFSTR("ProductID")));
}

int32_t get_max_report_length(IOHIDDeviceRef device) {
  return get_int_property(device, CFSTR("MaxInputReportSize"));
}

int get_string_property(IOHIDDeviceRef device, CFStringRef key, wchar_t* buf, size_t len) {
  if (len == 0) return 0;
  CFTypeRef value = IOHIDDeviceGetProperty(device, key);
  buf[0] = 0;
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return -1;
  CFStringRef text = static_cast<CFStringRef>(value);

  // Room for len - 1 characters and the terminator; a length that would overflow the byte
  // count passed on is clamped, no real buffer being that large.
  const size_t max_room = static_cast<size_t>(LONG_MAX) / sizeof(wchar_t);
  const CFIndex room = static_cast<CFIndex>(len - 1 < max_room ? len - 1 : max_room);
  // The whole string, cut by the buffer: the conversion stops before a character that does not
  // fit, so a character beyond the BMP (two UTF-16 units, one wide character) is never split,
  // and `room` characters survive, not `room` units.
  CFIndex used_bytes = 0;
  CFStringGetBytes(text, CFRangeMake(0, CFStringGetLength(text)), kCFStringEncodingUTF32LE, '?',
                   false, reinterpret_cast<UInt8*>(buf),
                   room * static_cast<CFIndex>(sizeof(wchar_t)), &used_bytes);
  buf[used_bytes / static_cast<CFIndex>(sizeof(wchar_t))] = 0;
  return 0;
}

int get_serial_number(IOHIDDeviceRef device, wchar_t* buf, size_t len) {
  return get_string_property(device, CFSTR("SerialNumber"), buf, len);
}

int get_manufacturer_string(IOHIDDeviceRef device, wchar_t* buf, size_t len) {
  return get_string_property(device, CFSTR("Manufacturer"), buf, len);
}

int get_product_string(IOHIDDeviceRef device, wchar_t* buf, size_t len) {
  return get_string_property(device, CFSTR("Product"), buf, len);
}

wchar_t* dup_wcs(const wchar_t* text) {
  const size_t length = wcslen(text) + 1;
  wchar_t* copy = static_cast<wchar_t*>(malloc(length * sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, length);
  return copy;
}

// Every macOS this backend supports has IOHIDDeviceGetService, so it is called directly.
io_service_t get_device_service(IOHIDDeviceRef device) {
  return IOHIDDeviceGetService(device);
}

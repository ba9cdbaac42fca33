// The string operations of an open handle, read from its device object's properties.
#include "backend.h"

extern "C" int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_manufacturer_string(dev->device_ref, string, maxlen);
}

extern "C" int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_product_string(dev->device_ref, string, maxlen);
}

extern "C" int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_serial_number(dev->device_ref, string, maxlen);
}

// The platform gives no indexed strings of a HID device.
extern "C" int hid_get_indexed_string(hid_device* /*dev*/, int /*string_index*/,
                                      wchar_t* /*string*/, size_t /*maxlen*/) {
  return 0;
}

// The strings of an open collection, asked of the device each time.
#include "backend.h"

namespace {

using StringGetter = decltype(&HidD_GetProductString);

// The three fixed-string calls differ only in the getter they pass, so the buffer, failure and
// copy rules are kept here once.
int get_string(hid_device* dev, StringGetter getter, wchar_t* string, size_t maxlen) {
  // Without room for even a terminator, string is left untouched and the device is not asked.
  if (maxlen == 0) return 0;
  WCHAR units[hid_win::kStringUnits] = {};
  // The getter takes the buffer's size in bytes, while copy_to below takes it in units.
  if (!getter(dev->handle, units, sizeof units)) {
    string[0] = 0;
    return hid_win::failed(dev, GetLastError());
  }
  hid_win::copy_to(units, hid_win::kStringUnits, string, maxlen);
  return 0;
}

}  // namespace

extern "C" {

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_string(dev, HidD_GetManufacturerString, string, maxlen);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_string(dev, HidD_GetProductString, string, maxlen);
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return get_string(dev, HidD_GetSerialNumberString, string, maxlen);
}

// Repeats get_string's steps because HidD_GetIndexedString takes an extra index and so does not
// fit StringGetter.
int hid_get_indexed_string(hid_device* dev, int string_index, wchar_t* string, size_t maxlen) {
  if (maxlen == 0) return 0;
  WCHAR units[hid_win::kStringUnits] = {};
  // The sign is tested before the cast, which would turn -1 into 4294967295; a negative index
  // never reaches the device.
  if (string_index < 0 ||
      !HidD_GetIndexedString(dev->handle, static_cast<ULONG>(string_index), units, sizeof units)) {
    // No system call ran for a negative index, so GetLastError would give a stale code.
    DWORD error = string_index < 0 ? ERROR_INVALID_PARAMETER : GetLastError();
    string[0] = 0;
    return hid_win::failed(dev, error);
  }
  hid_win::copy_to(units, hid_win::kStringUnits, string, maxlen);
  return 0;
}

}  // extern "C"

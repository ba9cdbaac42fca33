#include "readers/device_list.h"

#include <string>

#include "hid.h"
#include "host/log.h"
#include "host/outside_text.h"

namespace {

// The JSON member for one of the entry's strings; other backends may leave a string absent.
std::string MemberText(const wchar_t* text) {
  if (text == nullptr) return "NULL";
  return wstring_to_utf8(text);
}

// Log text for a string: UTF-8 whatever the locale, so a non-ASCII name never drops its line.
std::string LogWide(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  return OutsideText(wstring_to_utf8(text));
}

}  // namespace

nlohmann::json DeviceListElement(const hid_device_info& entry) {
  return nlohmann::json{
      {"productName", MemberText(entry.product_string)},
      {"manufacturerName", MemberText(entry.manufacturer_string)},
      {"vendorId", std::to_string(entry.vendor_id)},
      {"productId", std::to_string(entry.product_id)},
  };
}

void LogDeviceBlock(const hid_device_info& entry) {
  Log("Device Found\n");
  Log("  type: %04hx %04hx\n", entry.vendor_id, entry.product_id);
  Log("  path: %s\n", entry.path != nullptr ? OutsideText(entry.path).c_str() : "(null)");
  Log("  serial_number: %s\n", LogWide(entry.serial_number).c_str());
  Log("  Manufacturer: %s\n", LogWide(entry.manufacturer_string).c_str());
  Log("  Product:      %s\n", LogWide(entry.product_string).c_str());
  Log("  Release:      %hx\n", entry.release_number);
  Log("  Interface:    %d\n", entry.interface_number);
  Log("  Usage:        %04hx:%04hx\n", entry.usage_page, entry.usage);
  Log("\n");
}

nlohmann::json Enumerate() {
  hid_device_info* devices = hid_enumerate(0, 0);
  nlohmann::json result;  // null until the first push_back makes it an array
  for (const hid_device_info* entry = devices; entry != nullptr; entry = entry->next) {
    LogDeviceBlock(*entry);
    result.push_back(DeviceListElement(*entry));
  }
  hid_free_enumeration(devices);
  Log("Finised Enumerate() returning\n");
  return result;
}

#include "readers/device_list.h"

#include <string>
#include <utility>
#include <vector>

#include "hid.h"
#include "host/log.h"
#include "readers/catalogue.h"

namespace {

// The JSON member for one of the entry's strings; other backends may leave a string absent.
std::string MemberText(const wchar_t* text) {
  if (text == nullptr) return "NULL";
  return wstring_to_utf8(text);
}

// Log text for a string: UTF-8 whatever the locale, so a non-ASCII name never drops its line.
std::string LogWide(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  return wstring_to_utf8(text);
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
  Log("  path: %s\n", entry.path != nullptr ? entry.path : "(null)");
  Log("  serial_number: %s\n", LogWide(entry.serial_number).c_str());
  Log("  Manufacturer: %s\n", LogWide(entry.manufacturer_string).c_str());
  Log("  Product:      %s\n", LogWide(entry.product_string).c_str());
  Log("  Release:      %hx\n", entry.release_number);
  Log("  Interface:    %d\n", entry.interface_number);
  Log("  Usage:        %04hx:%04hx\n", entry.usage_page, entry.usage);
  Log("\n");
}

namespace {

struct Listed {
  nlohmann::json element;
  size_t bytes;  // as JSON text, with the comma before it
  bool reader;
  bool kept = false;
};

// Keeps, in list order, what fits in `budget` bytes: `readers` decides which pass this is.
void KeepWhatFits(std::vector<Listed>& listed, bool readers, size_t& budget) {
  for (Listed& entry : listed) {
    if (entry.reader != readers || entry.bytes > budget) continue;
    entry.kept = true;
    budget -= entry.bytes;
  }
}

}  // namespace

nlohmann::json Enumerate(size_t max_bytes) {
  hid_device_info* devices = hid_enumerate(0, 0);
  std::vector<Listed> listed;
  for (const hid_device_info* entry = devices; entry != nullptr; entry = entry->next) {
    LogDeviceBlock(*entry);
    nlohmann::json element = DeviceListElement(*entry);
    // Serialised as the reply will be; the comma (or, for the first, a bracket) before it.
    size_t bytes =
        element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1;
    listed.push_back(
        {std::move(element), bytes, IsSupportedReader(entry->vendor_id, entry->product_id)});
  }
  hid_free_enumeration(devices);
  // The closing bracket; then the readers first, since a page lists devices to find one.
  size_t budget = max_bytes > 0 ? max_bytes - 1 : 0;
  KeepWhatFits(listed, true, budget);
  KeepWhatFits(listed, false, budget);
  nlohmann::json result;  // null until the first push_back makes it an array
  size_t left_out = 0;
  for (Listed& entry : listed) {
    if (entry.kept) {
      result.push_back(std::move(entry.element));
    } else {
      ++left_out;
    }
  }
  Log("Finised Enumerate() returning\n");
  if (left_out > 0) {
    Log("getDevices: %zu of %zu devices left out of the reply, which would be over the browser's "
        "limit of %zu bytes for a message from the host\n",
        left_out, listed.size(), kMaxHostMessageBytes);
  }
  return result;
}

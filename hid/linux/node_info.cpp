/*
 * Gathers what sysfs holds about a hidraw node into one NodeInfo. read_node_info takes the ids and
 * first strings from the HID device's uevent text, then the raw descriptor, and last climbs the
 * real directory tree to the USB interface and device. Only the uevent and its HID_ID decide
 * success; a later part that cannot be read does not fail the call. No state is kept between
 * calls.
 */
#include "node_info.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hid_linux {
namespace {

// sysfs attributes are small; a report descriptor is at most 4096 bytes.
constexpr size_t kMaxAttributeSize = 65536;

bool read_file(const std::string& path, std::string* out) {
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) return false;
  out->clear();
  char chunk[4096];
  size_t n;
  try {
    // The size is tested before each append, so full 4096-byte chunks stop at exactly 65536 bytes;
    // a longer file is cut there and still counts as read.
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && out->size() < kMaxAttributeSize)
      out->append(chunk, n);
  } catch (...) {
    // Nothing else owns the stream, so it must be closed before the exception from append travels
    // on.
    fclose(file);
    throw;
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart and needs the stream
  // still open.
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

// A one-line attribute without its newline.
bool read_attribute(const std::string& path, std::string* out) {
  if (!read_file(path, out)) return false;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

bool read_hex_attribute(const std::string& path, unsigned long* value) {
  std::string text;
  if (!read_attribute(path, &text) || text.empty()) return false;
  char* end = nullptr;
  *value = strtoul(text.c_str(), &end, 16);
  // The whole text must be hex: "0110" gives 0x110, while "01zz" fails with *value already
  // overwritten.
  return end != nullptr && *end == '\0';
}

std::string uevent_value(const std::string& uevent, const char* key) {
  std::string prefix = std::string(key) + "=";
  size_t at = 0;
  while (at < uevent.size()) {
    size_t end = uevent.find('\n', at);
    if (end == std::string::npos) end = uevent.size();
    // Keys match only at the start of a line. The prefix holds no newline, so a match ends within
    // the line and the length below cannot wrap.
    if (uevent.compare(at, prefix.size(), prefix) == 0)
      return uevent.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::string();
}

StringProperty property_of(const std::string& text, bool present) {
  StringProperty property;
  property.present = present;
  if (present) property.text = utf8_to_wide(text);
  return property;
}

StringProperty usb_string(const std::string& dir, const char* name) {
  std::string text;
  bool present = read_attribute(dir + "/" + name, &text);
  return property_of(text, present);
}

std::string parent_of(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : dir.substr(0, slash);
}

// The HID device's USB interface and device, found by their attributes rather than the bus
// number, since a virtual device may claim to be on USB.
void read_usb_parent(const std::string& hid_dir, NodeInfo* info) {
  char resolved[PATH_MAX];
  // "device" is a link: cutting the unresolved path would lead back to the class directory, not to
  // the USB interface.
  if (realpath(hid_dir.c_str(), resolved) == nullptr) return;
  std::string interface_dir = parent_of(resolved);
  unsigned long number = 0;
  if (!read_hex_attribute(interface_dir + "/bInterfaceNumber", &number)) return;
  std::string usb_dir = parent_of(interface_dir);
  unsigned long vendor = 0;
  // The vendor number is not used; its presence shows that this is a USB device, and
  // interface_number stays -1 until that is known.
  if (!read_hex_attribute(usb_dir + "/idVendor", &vendor)) return;
  info->interface_number = static_cast<int>(number);
  unsigned long release = 0;
  if (read_hex_attribute(usb_dir + "/bcdDevice", &release))
    info->release_number = static_cast<uint16_t>(release);
  info->manufacturer = usb_string(usb_dir, "manufacturer");
  info->product = usb_string(usb_dir, "product");
  info->serial = usb_string(usb_dir, "serial");
}

}  // namespace

bool read_node_info(const std::string& class_dir, NodeInfo* info) {
  std::string hid_dir = class_dir + "/device";
  std::string uevent;
  if (!read_file(hid_dir + "/uevent", &uevent)) return false;
  unsigned bus = 0, vendor = 0, product = 0;
  std::string id = uevent_value(uevent, "HID_ID");
  // "0003:00001234:00005678" gives vendor 0x1234 and product 0x5678. A failure here leaves *info
  // untouched.
  if (sscanf(id.c_str(), "%x:%x:%x", &bus, &vendor, &product) != 3) return false;
  *info = NodeInfo();
  info->vendor_id = static_cast<uint16_t>(vendor);
  info->product_id = static_cast<uint16_t>(product);
  std::string name = uevent_value(uevent, "HID_NAME");
  std::string uniq = uevent_value(uevent, "HID_UNIQ");
  info->product = property_of(name, !name.empty());
  info->serial = property_of(uniq, !uniq.empty());
  std::string descriptor;
  if (read_file(hid_dir + "/report_descriptor", &descriptor))
    info->descriptor.assign(descriptor.begin(), descriptor.end());
  // Must follow the uevent strings, since on USB it overwrites product and serial.
  read_usb_parent(hid_dir, info);
  return true;
}

}  // namespace hid_linux

// What sysfs tells about one hidraw node: ids, strings, release number, USB interface and the
// report descriptor. Read from the node's class directory (/sys/class/hidraw/hidrawN, or
// /sys/dev/char/MAJOR:MINOR for an open node), whose "device" link is the HID device; on USB the
// HID device sits in the USB interface, and that in the USB device.
#ifndef ORBELIN_HID_LINUX_NODE_INFO_H
#define ORBELIN_HID_LINUX_NODE_INFO_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hid_linux {

// A string the platform may not have; `present` false reads as missing (-1 from the getters).
struct StringProperty {
  bool present = false;
  std::wstring text;  // one code point per wchar_t, at most kMaxStringLength
};

struct NodeInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release_number = 0;  // USB bcdDevice; 0 elsewhere (the kernel exposes no version)
  int interface_number = -1;    // USB bInterfaceNumber; -1 when the device is not on USB
  StringProperty manufacturer;  // USB "manufacturer"; missing elsewhere
  StringProperty product;       // USB "product", else the HID name
  StringProperty serial;        // USB "serial", else the HID unique id
  std::vector<uint8_t> descriptor;
};

// Longest string kept, as the contract's 256-character read buffer allows.
constexpr size_t kMaxStringLength = 255;

// Fills `info` from `class_dir`. False when the directory is no HID device's node (no uevent with
// a HID_ID). A missing descriptor leaves `descriptor` empty. Throws std::bad_alloc when memory
// runs out, with nothing left open.
bool read_node_info(const std::string& class_dir, NodeInfo* info);

// Code points of UTF-8 `text`, each malformed sequence read as U+FFFD, cut to kMaxStringLength.
std::wstring utf8_to_wide(const std::string& text);

}  // namespace hid_linux

#endif  // ORBELIN_HID_LINUX_NODE_INFO_H

// Initialisation and enumeration over sysfs: one record per top-level collection of each hidraw
// node. No libudev: the class directory and the device attributes are all that is needed.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <new>
#include <utility>

#include "backend.h"
#include "common/write_wait.h"

namespace hid_linux {
namespace {

constexpr const char* kClassRoot = "/sys/class/hidraw";

// There is no device manager to make on Linux; the layer is ready once sysfs can be read.
bool initialised = false;

wchar_t* dup_wcs(const std::wstring& text) {
  wchar_t* copy = static_cast<wchar_t*>(malloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// hidraw<N> names in number order, so hidraw10 follows hidraw9.
std::vector<std::pair<long, std::string>> node_names(const std::string& class_root) {
  std::vector<std::pair<long, std::string>> names;
  DIR* dir = opendir(class_root.c_str());
  if (dir == nullptr) return names;
  try {
    while (dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, "hidraw", 6) != 0) continue;
      char* end = nullptr;
      long number = strtol(entry->d_name + 6, &end, 10);
      if (end == entry->d_name + 6 || *end != '\0' || number < 0) continue;
      names.emplace_back(number, entry->d_name);
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

hid_device_info* new_record(const NodeInfo& info, const std::string& path,
                            const TopCollection& collection) {
  auto* record = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
  if (record == nullptr) return nullptr;
  record->path = strdup(path.c_str());
  record->vendor_id = info.vendor_id;
  record->product_id = info.product_id;
  record->serial_number = dup_wcs(info.serial.text);
  record->release_number = info.release_number;
  record->manufacturer_string = dup_wcs(info.manufacturer.text);
  record->product_string = dup_wcs(info.product.text);
  record->usage_page = collection.usage_page;
  record->usage = collection.usage;
  record->interface_number = info.interface_number;
  record->next = nullptr;
  if (record->path == nullptr || record->serial_number == nullptr ||
      record->manufacturer_string == nullptr || record->product_string == nullptr) {
    hid_free_enumeration(record);
    return nullptr;
  }
  return record;
}

}  // namespace

hid_device_info* enumerate_nodes(const std::string& class_root, unsigned short vendor_id,
                                 unsigned short product_id) {
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  try {
    for (const auto& name : node_names(class_root)) {
      NodeInfo info;
      if (!read_node_info(class_root + "/" + name.second, &info)) continue;
      if ((vendor_id != 0 && vendor_id != info.vendor_id) ||
          (product_id != 0 && product_id != info.product_id))
        continue;
      ReportLayout layout;
      parse_report_descriptor(info.descriptor.data(), info.descriptor.size(), &layout);
      // A node whose descriptor names no collection is still a device: list it once, unnamed.
      if (layout.collections.empty()) layout.collections.push_back(TopCollection());
      for (size_t i = 0; i < layout.collections.size(); ++i) {
        std::string path = format_path("/dev/" + name.second, static_cast<int>(i));
        hid_device_info* record = new_record(info, path, layout.collections[i]);
        // NULL only when memory ran out: the list would silently miss this collection.
        if (record == nullptr) throw std::bad_alloc();
        *tail = record;
        tail = &record->next;
      }
    }
  } catch (const std::bad_alloc&) {
    // A list that misses devices would pass for the whole one: give none.
    hid_free_enumeration(head);
    return nullptr;
  }
  return head;
}

}  // namespace hid_linux

extern "C" {

int hid_init(void) {
  if (hid_linux::initialised) return 0;
  if (access("/sys/class", R_OK | X_OK) != 0) return -1;
  hid_linux::initialised = true;
  return 0;
}

int hid_exit(void) {
  hid_linux::initialised = false;
  hid_common::reset_write_cancel();
  return 0;
}

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  if (hid_init() != 0) return nullptr;
  try {
    return hid_linux::enumerate_nodes(hid_linux::kClassRoot, vendor_id, product_id);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the class root's name could not be copied
  }
}

}  // extern "C"

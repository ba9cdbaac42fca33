// Listing the HID collections: every present interface of the HID class is one top-level
// collection, so a composite reader gives one entry per collection.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "backend.h"
#include "common/write_wait.h"

namespace {

using hid_win::kStringUnits;

char* copy_text(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

using StringGetter = decltype(&HidD_GetProductString);

// A string of the collection; empty when it has none.
wchar_t* string_of(HANDLE handle, StringGetter getter) {
  WCHAR units[kStringUnits] = {};
  if (!getter(handle, units, sizeof units)) units[0] = 0;
  return hid_win::wide_copy(units, kStringUnits);
}

// The device path of the interface at `index` into `path`; false when it cannot be had, with
// `more` false once the set has no interface at `index`.
bool interface_path(HDEVINFO set, const GUID& guid, DWORD index, bool* more,
                    std::vector<char>* path) {
  SP_DEVICE_INTERFACE_DATA data;
  data.cbSize = sizeof data;
  *more = SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data) != 0;
  if (!*more) return false;
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
  std::vector<char> storage(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  // The size of the fixed part, not of the whole buffer, as the call checks it.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) return false;
  path->assign(detail->DevicePath, detail->DevicePath + strlen(detail->DevicePath) + 1);
  return true;
}

// The record of the collection at `path` when its ids match; NULL otherwise or when it cannot be
// asked. Opened with no access: that reads attributes and strings even of collections the system
// holds for itself (keyboards, mice).
hid_device_info* describe(const char* path, unsigned short vendor_id, unsigned short product_id) {
  HANDLE handle =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  HIDD_ATTRIBUTES attributes;
  attributes.Size = sizeof attributes;
  hid_device_info* info = nullptr;
  if (HidD_GetAttributes(handle, &attributes) &&
      (vendor_id == 0 || vendor_id == attributes.VendorID) &&
      (product_id == 0 || product_id == attributes.ProductID)) {
    info = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
  }
  if (info != nullptr) {
    hid_win::Caps caps;
    hid_win::read_caps(handle, &caps);  // zeros when the collection cannot say
    info->path = copy_text(path);
    info->vendor_id = attributes.VendorID;
    info->product_id = attributes.ProductID;
    info->release_number = attributes.VersionNumber;
    info->serial_number = string_of(handle, HidD_GetSerialNumberString);
    info->manufacturer_string = string_of(handle, HidD_GetManufacturerString);
    info->product_string = string_of(handle, HidD_GetProductString);
    info->usage_page = caps.usage_page;
    info->usage = caps.usage;
    info->interface_number = hid_win::interface_number(path);
    if (info->path == nullptr || info->serial_number == nullptr ||
        info->manufacturer_string == nullptr || info->product_string == nullptr) {
      hid_free_enumeration(info);
      info = nullptr;
    }
  }
  CloseHandle(handle);
  return info;
}

}  // namespace

extern "C" {

int hid_init(void) {
  return 0;  // SetupAPI and hid.dll need no set-up of ours
}

int hid_exit(void) {
  hid_common::reset_write_cancel();
  return 0;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  GUID guid;
  HidD_GetHidGuid(&guid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  hid_device_info* first = nullptr;
  hid_device_info** tail = &first;
  bool more = true;
  for (DWORD index = 0; more; ++index) {
    std::vector<char> path;
    if (!interface_path(set, guid, index, &more, &path)) continue;
    hid_device_info* info = describe(path.data(), vendor_id, product_id);
    if (info == nullptr) continue;
    *tail = info;
    tail = &info->next;
  }
  SetupDiDestroyDeviceInfoList(set);
  return first;
}

}  // extern "C"

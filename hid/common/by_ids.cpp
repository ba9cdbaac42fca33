// The operations that every backend shares, written against the contract alone: freeing an
// enumeration, the opens without a semaphore, and opening by ids, which is an enumeration and an
// open by path (or a failed open, in the backend's words, when nothing matches).
#include <stdlib.h>
#include <wchar.h>

#include "hid.h"
#include "reason.h"

extern "C" {

void hid_free_enumeration(hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    free(devs->path);
    free(devs->serial_number);
    free(devs->manufacturer_string);
    free(devs->product_string);
    free(devs);
    devs = next;
  }
}

hid_device* hid_open_path(const char* path) {
  return hid_open_path_notify(path, nullptr);
}

hid_device* hid_open_notify(unsigned short vendor_id, unsigned short product_id,
                            const wchar_t* serial_number, sem_t* sem) {
  hid_device_info* list = hid_enumerate(vendor_id, product_id);
  const char* path = nullptr;
  for (hid_device_info* info = list; info != nullptr && path == nullptr; info = info->next) {
    if (info->vendor_id != vendor_id || info->product_id != product_id) continue;
    // A record without a serial number (NULL) matches none asked for.
    if (serial_number != nullptr &&
        (info->serial_number == nullptr || wcscmp(serial_number, info->serial_number) != 0)) {
      continue;
    }
    path = info->path;
  }
  // An open that finds nothing fails as an open: its reason replaces an older one.
  hid_device* dev = nullptr;
  if (path != nullptr) {
    dev = hid_open_path_notify(path, sem);
  } else {
    hid_common::keep_nothing_matched(vendor_id, product_id);
  }
  hid_free_enumeration(list);
  return dev;
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t* serial_number) {
  return hid_open_notify(vendor_id, product_id, serial_number, nullptr);
}

}  // extern "C"

// Listing the manager's devices as hid_device_info records.
#include <stdlib.h>
#include <string.h>

#include "backend.h"

// Frees what make_info managed to fill; the strings may still be NULL.
static void free_info(hid_device_info* info) {
  free(info->path);
  free(info->serial_number);
  free(info->manufacturer_string);
  free(info->product_string);
  free(info);
}

// The registry path in the IOService plane, or "" when the platform cannot give one.
static char* copy_path(IOHIDDeviceRef device) {
  io_string_t path;
  if (IORegistryEntryGetPath(get_device_service(device), kIOServicePlane, path) !=
      kIOReturnSuccess) {
    path[0] = '\0';
  }
  path[sizeof(path) - 1] = '\0';
  return strdup(path);
}

// One record for `device`, or NULL when memory runs out.
static hid_device_info* make_info(IOHIDDeviceRef device, unsigned short vendor_id,
                                  unsigned short product_id) {
  hid_device_info* info = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
  if (info == nullptr) return nullptr;
  info->usage_page =
      static_cast<unsigned short>(get_int_property(device, CFSTR("PrimaryUsagePage")));
  info->usage = static_cast<unsigned short>(get_int_property(device, CFSTR("PrimaryUsage")));
  info->path = copy_path(device);

  // A missing property leaves the empty string the getter wrote.
  wchar_t buf[256];
  get_serial_number(device, buf, 256);
  info->serial_number = dup_wcs(buf);
  get_manufacturer_string(device, buf, 256);
  info->manufacturer_string = dup_wcs(buf);
  get_product_string(device, buf, 256);
  info->product_string = dup_wcs(buf);

  info->vendor_id = vendor_id;
  info->product_id = product_id;
  info->release_number =
      static_cast<unsigned short>(get_int_property(device, CFSTR("VersionNumber")));
  info->interface_number = -1;
  info->next = nullptr;
  if (info->path == nullptr || info->serial_number == nullptr ||
      info->manufacturer_string == nullptr || info->product_string == nullptr) {
    free_info(info);
    return nullptr;
  }
  return info;
}

// Builds the list from the manager's current device set. Running out of memory gives NULL
// rather than a list that silently lacks devices.
static hid_device_info* list_devices(CFSetRef set, unsigned short vendor_id,
                                     unsigned short product_id) {
  const CFIndex count = CFSetGetCount(set);
  if (count <= 0) return nullptr;
  const void** devices =
      static_cast<const void**>(calloc(static_cast<size_t>(count), sizeof(void*)));
  if (devices == nullptr) return nullptr;
  CFSetGetValues(set, devices);

  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (CFIndex i = 0; i < count; ++i) {
    IOHIDDeviceRef device = static_cast<IOHIDDeviceRef>(const_cast<void*>(devices[i]));
    if (device == nullptr) continue;
    const unsigned short dev_vid = get_vendor_id(device);
    const unsigned short dev_pid = get_product_id(device);
    if ((vendor_id != 0 && vendor_id != dev_vid) || (product_id != 0 && product_id != dev_pid)) {
      continue;
    }
    hid_device_info* info = make_info(device, dev_vid, dev_pid);
    if (info == nullptr) {
      hid_free_enumeration(head);
      head = nullptr;
      break;
    }
    *tail = info;
    tail = &info->next;
  }
  free(devices);
  return head;
}

extern "C" hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  if (hid_init() != 0) return nullptr;
  // Plugs and unplugs since the last look reach the manager through this thread's run loop.
  process_pending_events();
  IOHIDManagerSetDeviceMatching(hid_mgr, nullptr);
  CFSetRef set = IOHIDManagerCopyDevices(hid_mgr);
  if (set == nullptr) return nullptr;
  hid_device_info* list = list_devices(set, vendor_id, product_id);
  CFRelease(set);
  return list;
}

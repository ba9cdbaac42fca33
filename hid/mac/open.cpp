// Opening a device by registry path (or by ids through an enumeration) and starting its thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "backend.h"

static void unregister_callbacks(hid_device* dev) {
  IOHIDDeviceRegisterInputReportCallback(dev->device_ref, dev->report_buffer,
                                         dev->report_buffer_size, nullptr, dev);
  IOHIDDeviceRegisterRemovalCallback(dev->device_ref, nullptr, dev);
}

// Steps after the platform open: buffer, mode name, input callback, device thread. False when
// one fails; the thread, if it ran, has ended and no thread runs the device's events.
static bool start_device(hid_device* dev) {
  const int32_t size = get_max_report_length(dev->device_ref);
  // The device's own word, up to a bound: a device may state any size up to 2 GiB, and a buffer
  // that large would be taken for every open. The host reads at most 256 bytes of a report, so
  // a report cut at the bound reaches the page as it would whole.
  dev->report_buffer_size =
      size > 0 ? (size < kMaxReportBufferSize ? size : kMaxReportBufferSize) : 0;
  // At least one byte, so a device without "MaxInputReportSize" still gets a buffer of its own.
  dev->report_buffer = static_cast<uint8_t*>(
      calloc(dev->report_buffer_size > 0 ? static_cast<size_t>(dev->report_buffer_size) : 1, 1));
  if (dev->report_buffer == nullptr) return false;

  char mode[32];
  snprintf(mode, sizeof(mode), "ORBLHID_%p", static_cast<void*>(dev->device_ref));
  dev->run_loop_mode = CFStringCreateWithCString(kCFAllocatorDefault, mode, kCFStringEncodingASCII);
  if (dev->run_loop_mode == nullptr) return false;

  IOHIDDeviceRegisterInputReportCallback(dev->device_ref, dev->report_buffer,
                                         dev->report_buffer_size, hid_report_callback, dev);

  if (pthread_create(&dev->reader_thread, nullptr, read_thread, dev) != 0) return false;
  pthread_barrier_wait(&dev->start_barrier);
  if (dev->stop_source == nullptr) {
    // The thread could not make its stop source and is on its way out: meet it and join.
    pthread_barrier_wait(&dev->stop_barrier);
    pthread_join(dev->reader_thread, nullptr);
    return false;
  }
  return true;
}

extern "C" hid_device* hid_open_path_notify(const char* path, sem_t* sem) {
  // The registry takes paths of at most an io_string_t; anything longer names no entry.
  io_string_t registry_path;
  if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof(registry_path)) {
    set_open_error(kIOReturnBadArgument, "no such registry path");
    return nullptr;
  }
  memcpy(registry_path, path, strlen(path) + 1);

  hid_device* dev = new_hid_device();
  if (dev == nullptr) {
    set_open_error(kIOReturnNoMemory);
    return nullptr;
  }
  dev->notify_sem = sem;
  if (hid_init() != 0) {
    set_open_error(kIOReturnNoResources, "the HID manager cannot be created");
    free_hid_device(dev);
    return nullptr;
  }

  io_registry_entry_t entry = IORegistryEntryFromPath(HID_REGISTRY_PORT, registry_path);
  if (entry != MACH_PORT_NULL) {
    dev->device_ref = IOHIDDeviceCreate(kCFAllocatorDefault, entry);
    if (dev->device_ref == nullptr) set_open_error(kIOReturnNoDevice);
  } else {
    // The path came from an enumeration: an entry no longer there is a device unplugged since.
    set_open_error(kIOReturnNoDevice);
  }
  if (dev->device_ref != nullptr) {
    // Before the open: the platform reports a removal only to a callback registered while the
    // device was still there (and keeps it until the device thread schedules the device).
    IOHIDDeviceRegisterRemovalCallback(dev->device_ref, hid_device_removal_callback, dev);
    const IOReturn opened = IOHIDDeviceOpen(dev->device_ref, kIOHIDOptionsTypeSeizeDevice);
    if (opened == kIOReturnSuccess) {
      if (start_device(dev)) {
        IOObjectRelease(entry);
        return dev;
      }
      set_open_error(kIOReturnNoResources, "the device's thread could not be started");
      IOHIDDeviceClose(dev->device_ref, kIOHIDOptionsTypeSeizeDevice);
    } else {
      set_open_error(opened);
    }
    // No thread runs the device's events now (none started, or it was joined).
    unregister_callbacks(dev);
  }

  if (dev->device_ref != nullptr) CFRelease(dev->device_ref);
  if (entry != MACH_PORT_NULL) IOObjectRelease(entry);
  free_hid_device(dev);
  return nullptr;
}

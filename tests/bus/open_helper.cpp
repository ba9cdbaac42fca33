// bus_open_helper PATH [hold]: a second process on the remote bus that ORBELIN_HID_SIM names.
// Opens the collection at PATH for exclusive use and prints "open <result>". Exit status: 0 when
// opened, 1 when another client holds it, 2 for any other failure, 3 when the bus is out of reach.
// With "hold" it prints "held" and keeps the collection until its stdin ends, then vanishes
// without closing anything, as a crashed process would.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "iokit/iokit_hid.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool hold = argc > 2 && std::string(argv[2]) == "hold";
  IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, 0);
  if (!manager) {
    std::printf("no-bus\n");
    return 3;
  }
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, argv[1]);
  IOHIDDeviceRef device = entry ? IOHIDDeviceCreate(kCFAllocatorDefault, entry) : nullptr;
  if (entry) IOObjectRelease(entry);
  const IOReturn result =
      device ? IOHIDDeviceOpen(device, kIOHIDOptionsTypeSeizeDevice) : kIOReturnNoDevice;
  std::printf("open 0x%x\n", static_cast<unsigned>(result));
  std::fflush(stdout);
  if (result == kIOReturnSuccess && hold) {
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    _exit(0);
  }
  if (result == kIOReturnSuccess) IOHIDDeviceClose(device, kIOHIDOptionsTypeSeizeDevice);
  if (device) CFRelease(device);
  CFRelease(manager);
  if (result == kIOReturnSuccess) return 0;
  return result == kIOReturnExclusiveAccess ? 1 : 2;
}

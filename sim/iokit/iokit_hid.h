// Stand-in for the IOKit subset (registry, HID manager, HID device) the macOS HID backend calls.
// Declares only what the backend uses, written from what it expects of each call.
#ifndef ORBELIN_SIM_IOKIT_IOKIT_HID_H
#define ORBELIN_SIM_IOKIT_IOKIT_HID_H

#include <stdint.h>

#include "cf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int kern_return_t;
typedef kern_return_t IOReturn;
typedef UInt32 IOOptionBits;
typedef unsigned int mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef char io_name_t[128];
typedef char io_string_t[512];

#define MACH_PORT_NULL 0
#define kIOServicePlane "IOService"
extern const mach_port_t kIOMasterPortDefault;

#define kIOReturnSuccess 0
#define kIOReturnError ((IOReturn)0xe00002bc)
#define kIOReturnNoMemory ((IOReturn)0xe00002bd)
#define kIOReturnNoResources ((IOReturn)0xe00002be)
#define kIOReturnNoDevice ((IOReturn)0xe00002c0)
#define kIOReturnNotPrivileged ((IOReturn)0xe00002c1)
#define kIOReturnBadArgument ((IOReturn)0xe00002c2)
#define kIOReturnExclusiveAccess ((IOReturn)0xe00002c5)
#define kIOReturnUnsupported ((IOReturn)0xe00002c7)
#define kIOReturnNotOpen ((IOReturn)0xe00002cd)
#define kIOReturnBusy ((IOReturn)0xe00002d5)
#define kIOReturnTimeout ((IOReturn)0xe00002d6)
#define kIOReturnNotAttached ((IOReturn)0xe00002d9)
#define kIOReturnNotPermitted ((IOReturn)0xe00002e2)
#define kIOReturnAborted ((IOReturn)0xe00002eb)
#define kIOReturnNotResponding ((IOReturn)0xe00002ed)
#define kIOReturnNotFound ((IOReturn)0xe00002f0)

enum {
  kIOHIDOptionsTypeNone = 0,
  kIOHIDOptionsTypeSeizeDevice = 1,
};

typedef enum {
  kIOHIDReportTypeInput = 0,
  kIOHIDReportTypeOutput = 1,
  kIOHIDReportTypeFeature = 2,
} IOHIDReportType;

typedef struct __IOHIDManager* IOHIDManagerRef;
typedef struct __IOHIDDevice* IOHIDDeviceRef;

typedef void (*IOHIDCallback)(void* context, IOReturn result, void* sender);
typedef void (*IOHIDReportCallback)(void* context, IOReturn result, void* sender,
                                    IOHIDReportType type, uint32_t reportID, uint8_t* report,
                                    CFIndex reportLength);

// Registry.
kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const io_name_t plane,
                                     io_string_t path);
io_registry_entry_t IORegistryEntryFromPath(mach_port_t mainPort, const io_string_t path);
kern_return_t IOObjectRelease(io_object_t object);

// HID manager: sees every collection on the bus. NULL when the bus cannot be reached.
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching);
void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                     CFStringRef runLoopMode);
CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager);
IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits options);

// HID device.
IOHIDDeviceRef IOHIDDeviceCreate(CFAllocatorRef allocator, io_service_t service);
io_service_t IOHIDDeviceGetService(IOHIDDeviceRef device);
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key);
IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options);
IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options);
void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report,
                                            CFIndex reportLength, IOHIDReportCallback callback,
                                            void* context);
void IOHIDDeviceRegisterRemovalCallback(IOHIDDeviceRef device, IOHIDCallback callback,
                                        void* context);
void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                    CFStringRef runLoopMode);
void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                      CFStringRef runLoopMode);
IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength);
// Hands the report over and returns; `callback` runs on the run loop where the device is
// scheduled once the device has taken it, or with kIOReturnTimeout when `timeout` (seconds) has
// passed without that. The platform reads `report` until the callback has run or the device is
// closed.
IOReturn IOHIDDeviceSetReportWithCallback(IOHIDDeviceRef device, IOHIDReportType reportType,
                                          CFIndex reportID, const uint8_t* report,
                                          CFIndex reportLength, CFTimeInterval timeout,
                                          IOHIDReportCallback callback, void* context);
IOReturn IOHIDDeviceGetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              uint8_t* report, CFIndex* pReportLength);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_SIM_IOKIT_IOKIT_HID_H

// The HID manager and the registry on the local bus: what the backend's enumeration and its
// open by path rely on.
#include <algorithm>

#include "bus_fixture.h"

namespace bustest {
namespace {

using Manager = Owned<IOHIDManagerRef>;
using Set = Owned<CFSetRef>;
using Device = Owned<IOHIDDeviceRef>;

// Create hands the caller a reference, so the result goes straight into an Owned. A failed create
// gives null and the wrapper then holds null, so a test checks get() where that matters.
Manager NewManager() {
  return Manager(IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone));
}

class ManagerTest : public BusTest {};

TEST_F(ManagerTest, SeesEveryCollectionWithItsProperties) {
  sim::plug(Reader());
  sim::plug(Mouse());
  Manager manager = NewManager();
  ASSERT_NE(manager.get(), nullptr);
  // A null matching dictionary selects every device, so the copy below is not filtered by usage or
  // vendor.
  IOHIDManagerSetDeviceMatching(manager.get(), nullptr);
  Set set(IOHIDManagerCopyDevices(manager.get()));
  ASSERT_NE(set.get(), nullptr);
  auto devices = Devices(set.get());
  ASSERT_EQ(devices.size(), 2u);
  // A CFSet has no order, so the reader may come first or second; it is picked out by path, and
  // the mouse is then whichever of the two is left.
  auto reader = std::find_if(devices.begin(), devices.end(),
                             [](IOHIDDeviceRef d) { return PathOf(d) == kReader; });
  ASSERT_NE(reader, devices.end());
  EXPECT_EQ(Number(*reader, "VendorID"), 0x0ACD);
  EXPECT_EQ(Number(*reader, "ProductID"), 0x4650);
  EXPECT_EQ(Number(*reader, "VersionNumber"), 0x0102);
  EXPECT_EQ(Number(*reader, "PrimaryUsagePage"), 0xFF00);
  EXPECT_EQ(Number(*reader, "PrimaryUsage"), 0x0001);
  EXPECT_EQ(Number(*reader, "MaxInputReportSize"), 64);
  EXPECT_EQ(Text(*reader, "Manufacturer"), u"Orbelin Devices");
  EXPECT_EQ(Text(*reader, "Product"), u"VP3350");
  EXPECT_EQ(Text(*reader, "SerialNumber"), u"SRED0001");
  // The mouse has no serial number: missing, not empty.
  auto mouse = devices[reader == devices.begin() ? 1 : 0];
  EXPECT_EQ(PathOf(mouse), kMouse);
  EXPECT_EQ(Text(mouse, "SerialNumber"), std::nullopt);
}

// This collection defines two properties and nothing else, so every other key has to come back as
// absent.
TEST_F(ManagerTest, MissingPropertiesAreNull) {
  sim::Collection bare;
  bare.path = kReader;
  bare.props["VendorID"] = 0x0ACD;
  // The four escaped bytes are one UTF-8 character, U+1F4B3. In UTF-16 it takes the surrogate pair
  // D83D DCB3, so the product has 11 units: 4 before it, 2 for it and 5 after. A conversion that
  // handled one unit per character would break the comparison below.
  bare.props["Product"] = sim::utf16("odd \xF0\x9F\x92\xB3 card");  // outside the BMP
  sim::plug(bare);
  Device device(DeviceAt(kReader));
  ASSERT_NE(device.get(), nullptr);
  EXPECT_EQ(Number(device.get(), "VendorID"), 0x0ACD);
  EXPECT_EQ(Text(device.get(), "Product"), u"odd \U0001F4B3 card");
  // Three of the keys are ones a full collection has, the last is known to nobody; both kinds must
  // look the same to the caller.
  for (const char* key : {"ProductID", "SerialNumber", "MaxInputReportSize", "Nonsense"}) {
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingASCII);
    // The property is asked for directly because Number and Text also give nullopt for a value of
    // the wrong type, which would hide a value that is present. The result is borrowed and not
    // released, while the created key is released on each pass.
    EXPECT_EQ(IOHIDDeviceGetProperty(device.get(), name), nullptr) << key;
    CFRelease(name);
  }
  // A number asked for as a string is not one, and the other way round.
  EXPECT_EQ(Text(device.get(), "VendorID"), std::nullopt);
  EXPECT_EQ(Number(device.get(), "Product"), std::nullopt);
}

// What a collection lacks is looked up in its registry parents (the USB interface and device);
// its own value wins over theirs.
TEST_F(ManagerTest, MissingPropertiesComeFromTheParents) {
  sim::Collection c;
  c.path = kReader;
  c.props["Product"] = sim::utf16("collection");
  c.parent_props["Product"] = sim::utf16("usb device");
  // The serial number and the vendor ID exist only on the parent side, one as a string and one as
  // a number, so the values read below can come only from the fallback. Product is set on both
  // sides to show which one wins.
  c.parent_props["SerialNumber"] = sim::utf16("SN-PARENT");
  c.parent_props["VendorID"] = 0x0ACD;
  sim::plug(c);
  Device device(DeviceAt(kReader));
  ASSERT_NE(device.get(), nullptr);
  EXPECT_EQ(Text(device.get(), "Product"), u"collection");
  EXPECT_EQ(Text(device.get(), "SerialNumber"), u"SN-PARENT");
  EXPECT_EQ(Number(device.get(), "VendorID"), 0x0ACD);
}

// Code that holds a device object may compare it by pointer across enumerations, as long as the
// collection stays plugged.
TEST_F(ManagerTest, KeepsOneObjectPerCollectionWhilePlugged) {
  sim::plug(Reader());
  Manager manager = NewManager();
  Set first(IOHIDManagerCopyDevices(manager.get()));
  sim::plug(Mouse());
  Set second(IOHIDManagerCopyDevices(manager.get()));
  ASSERT_EQ(Devices(first.get()).size(), 1u);
  auto now = Devices(second.get());
  ASSERT_EQ(now.size(), 2u);
  // Pointers are compared, not paths: a fresh object for the same collection would have the same
  // path and still fail here.
  EXPECT_NE(std::find(now.begin(), now.end(), Devices(first.get())[0]), now.end())
      << "the reader's object changed between two copies";
  sim::unplug(kReader);
  sim::unplug(kMouse);
  // A caller has to expect null here and cannot count on a set of size 0.
  EXPECT_EQ(IOHIDManagerCopyDevices(manager.get()), nullptr) << "an empty bus gives no set";
}

TEST_F(ManagerTest, CreateFailsWhenTheBusCannotBeReached) {
  sim::fail_manager(true);
  EXPECT_EQ(IOHIDManagerCreate(kCFAllocatorDefault, 0), nullptr);
  // The failure does not stick: once the switch is cleared, the next create in the same process
  // succeeds.
  sim::fail_manager(false);
  Manager manager = NewManager();
  EXPECT_NE(manager.get(), nullptr);
}

// A run loop mode without sources finishes at once, and one with a source runs until its time is
// up. The return code therefore tells whether the manager is still attached to the mode.
TEST_F(ManagerTest, ScheduledManagerKeepsItsModeAliveUntilClosed) {
  Manager manager = NewManager();
  // A mode of its own keeps sources in the default mode from affecting the result.
  CFStringRef mode = CFSTR("bustest.manager");
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0, false), kCFRunLoopRunFinished);
  IOHIDManagerScheduleWithRunLoop(manager.get(), CFRunLoopGetCurrent(), mode);
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0.001, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(IOHIDManagerClose(manager.get(), 0), kIOReturnSuccess);
  // Close alone detaches the manager: no unschedule call is made, yet the mode is empty again.
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0, false), kCFRunLoopRunFinished);
}

class RegistryTest : public BusTest {};

TEST_F(RegistryTest, PathLookupGivesANewReferenceOrNothing) {
  sim::plug(Reader());
  // Counted after plugging, so that handles the plugged collection itself may account for are in
  // the baseline.
  const long before = sim::live_handles();
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, kReader.c_str());
  ASSERT_NE(entry, MACH_PORT_NULL);
  EXPECT_EQ(sim::live_handles(), before + 1);
  io_string_t path;
  ASSERT_EQ(IORegistryEntryGetPath(entry, kIOServicePlane, path), kIOReturnSuccess);
  EXPECT_EQ(std::string(path), kReader);
  // The path belongs to the service plane; the same entry has none in another plane.
  EXPECT_NE(IORegistryEntryGetPath(entry, "IODeviceTree", path), kIOReturnSuccess);
  Device device(IOHIDDeviceCreate(kCFAllocatorDefault, entry));
  ASSERT_NE(device.get(), nullptr);
  // The service is borrowed from the device object, so it is compared and not released.
  EXPECT_EQ(IOHIDDeviceGetService(device.get()), entry) << "the device's service is its entry";
  EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
  // The lookup gave one reference and the line above used it up. The device object is still alive
  // here, but its hold on the entry is not the caller's to release.
  EXPECT_NE(IOObjectRelease(entry), kIOReturnSuccess) << "released more often than given";
  device.reset();
  // Checked only after the device object is gone, so a handle it failed to give up would show as
  // well.
  EXPECT_EQ(sim::live_handles(), before);

  // An empty path, a collection that is not plugged, and a path below a plugged one: the match
  // must be exact, so a known prefix is not enough.
  for (const std::string& unknown : {std::string(), kMouse, kReader + "/child"})
    EXPECT_EQ(IORegistryEntryFromPath(kIOMasterPortDefault, unknown.c_str()), MACH_PORT_NULL)
        << "'" << unknown << "'";
}

// Paths the registry cannot give: the enumeration lists "" for them.
TEST_F(RegistryTest, PathThatCannotBeGiven) {
  sim::Collection unnamed = Mouse();
  unnamed.path.reset();
  // The prefix has 11 characters and io_string_t holds 512 bytes, so the path is 523 characters
  // long where at most 511 and the terminator fit.
  const std::string long_path = "IOService:/" + std::string(sizeof(io_string_t), 'x');
  sim::plug(unnamed);
  sim::plug(Reader(long_path));
  Manager manager = NewManager();
  Set set(IOHIDManagerCopyDevices(manager.get()));
  auto devices = Devices(set.get());
  // Both are still enumerated: lacking a path does not hide a device.
  ASSERT_EQ(devices.size(), 2u);
  for (IOHIDDeviceRef device : devices) {
    io_string_t path = "untouched";
    EXPECT_NE(IORegistryEntryGetPath(IOHIDDeviceGetService(device), kIOServicePlane, path),
              kIOReturnSuccess);
  }
  // Nor can such a path be asked for: it does not fit an io_string_t.
  EXPECT_EQ(IORegistryEntryFromPath(kIOMasterPortDefault, long_path.c_str()), MACH_PORT_NULL);
}

// A held entry outlasts the unplugging only as something to release; asking for its path, making a
// device from it and looking it up again all fail.
TEST_F(RegistryTest, RemovedEntryLivesOnUnusableUntilReleased) {
  sim::plug(Reader());
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, kReader.c_str());
  ASSERT_NE(entry, MACH_PORT_NULL);
  sim::unplug(kReader);
  io_string_t path;
  EXPECT_NE(IORegistryEntryGetPath(entry, kIOServicePlane, path), kIOReturnSuccess);
  EXPECT_EQ(IOHIDDeviceCreate(kCFAllocatorDefault, entry), nullptr) << "the entry is gone";
  EXPECT_EQ(IORegistryEntryFromPath(kIOMasterPortDefault, kReader.c_str()), MACH_PORT_NULL);
  // The reference is still owed after removal, and giving it back still succeeds.
  EXPECT_EQ(IOObjectRelease(entry), kIOReturnSuccess);
  // Plugged again, the collection is a new entry.
  sim::plug(Reader());
  io_registry_entry_t again = IORegistryEntryFromPath(kIOMasterPortDefault, kReader.c_str());
  // The path is the same but the handle is not, so an entry kept from before the unplugging never
  // comes to mean the new one.
  EXPECT_NE(again, entry);
  EXPECT_EQ(IOObjectRelease(again), kIOReturnSuccess);
}

}  // namespace
}  // namespace bustest

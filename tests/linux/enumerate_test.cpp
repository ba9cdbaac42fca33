// Enumeration over a hand-built sysfs tree: a reader on USB (interface, strings, release from
// the USB device), a virtual device (name and unique id from the HID device), a node that is no
// HID device, and number order of the nodes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <wchar.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hid/linux/backend.h"
#include "tests/linux/descriptors.h"
#include "tests/linux/failing_alloc.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a temporary directory that plays the part of sysfs. The helpers fill it first and
// Enumerate reads it afterwards, so the outcome rests on the files written here and not on the
// devices of the machine. A test owns every list it gets back and releases it with
// hid_free_enumeration.
class EnumerateTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the string has to be writable, and root_ can take
    // its value only after the call.
    std::string pattern = testing::TempDir() + "orbelin-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root_ = pattern;
    // Made even for a test that adds no node, so that an empty class directory and a missing one
    // stay two separate cases.
    fs::create_directories(root_ / "class/hidraw");
  }
  // remove_all deletes symbolic links without following them, so the "device" links that point
  // back up the tree cause no endless descent.
  void TearDown() override { fs::remove_all(root_); }

  void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before an enumeration reads it.
    std::ofstream(file, std::ios::binary) << text;
  }
  // A HID device at `hid_dir` with node `name`, linked from the class directory as the kernel
  // links it: class/hidraw/<name> -> <hid_dir>/hidraw/<name>, whose "device" is <hid_dir>.
  void AddNode(const fs::path& hid_dir, const std::string& name, const std::string& uevent,
               const std::vector<uint8_t>& descriptor) {
    Write(hid_dir / "uevent", uevent);
    Write(hid_dir / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    fs::path node_dir = hid_dir / "hidraw" / name;
    fs::create_directories(node_dir);
    // The target is resolved from the directory that holds the link: two levels up from
    // <hid_dir>/hidraw/<name> is <hid_dir>. class/hidraw/hidraw2/device/uevent therefore reaches
    // <hid_dir>/uevent.
    fs::create_directory_symlink("../..", node_dir / "device");
    fs::create_directory_symlink(node_dir, root_ / "class/hidraw" / name);
  }
  void AddUsbReader() {
    fs::path usb = root_ / "devices/pci0000:00/usb1/1-1";
    Write(usb / "idVendor", "0acd\n");
    Write(usb / "bcdDevice", "0123\n");
    Write(usb / "manufacturer", "Orbelin Devices\n");
    Write(usb / "product", "Augusta \xE2\x82\xAC\n");  // a euro sign: UTF-8 in, one code point out
    Write(usb / "serial", "SN42\n");
    // The interface directory lies between the HID device and the USB device. The interface number
    // is thus found one level above the HID device, and the strings and release number two levels
    // above.
    Write(usb / "1-1:1.2/bInterfaceNumber", "02\n");
    // HID_NAME differs on purpose from the USB product string: a product read as "Orbelin Devices
    // Augusta" would show that the HID name was taken instead of the USB one.
    AddNode(usb / "1-1:1.2/0003:0ACD:3820.0001", "hidraw2",
            "DRIVER=hid-generic\nHID_ID=0003:00000ACD:00003820\nHID_NAME=Orbelin Devices Augusta\n"
            "HID_PHYS=usb-0000:00:14.0-1/input2\nHID_UNIQ=SN42\n",
            test_descriptors::kReaderWithIds);
  }
  void AddVirtualReader() {
    // The bus number is 0003 here as well as for the USB reader, so it cannot tell the two apart;
    // what differs is that no directory above this one holds USB files.
    AddNode(root_ / "devices/virtual/misc/uhid/0003:0ACD:4651.0002", "hidraw10",
            "HID_ID=0003:00000ACD:00004651\nHID_NAME=Virtual VP3350\nHID_UNIQ=\n",
            test_descriptors::kReaderWithoutIds);
  }
  hid_device_info* Enumerate(unsigned short vendor_id, unsigned short product_id) {
    return hid_linux::enumerate_nodes((root_ / "class/hidraw").string(), vendor_id, product_id);
  }
  fs::path root_;
};

// Copies the paths into strings, so the result outlives the list. A null list gives an empty
// vector.
std::vector<std::string> PathsOf(const hid_device_info* list) {
  std::vector<std::string> paths;
  for (; list != nullptr; list = list->next) paths.push_back(list->path);
  return paths;
}

TEST_F(EnumerateTest, ListsEveryCollectionOfEveryNodeInNumberOrder) {
  // Added before hidraw2, and "hidraw10" also sorts before "hidraw2" as text, so neither creation
  // order nor name order gives the expected result.
  AddVirtualReader();
  AddUsbReader();
  Write(root_ / "class/hidraw/hidraw5/device/uevent", "DRIVER=none\n");  // not a HID device
  // This entry has a well-formed HID_ID, so only its name, which is not hidraw plus a number, can
  // keep it out of the list.
  Write(root_ / "class/hidraw/unrelated/device/uevent", "HID_ID=0003:00000001:00000002\n");
  hid_device_info* list = Enumerate(0, 0);
  EXPECT_EQ(PathsOf(list),
            (std::vector<std::string>{"/dev/hidraw2#0", "/dev/hidraw2#1", "/dev/hidraw10#0"}));
  hid_free_enumeration(list);
}

TEST_F(EnumerateTest, TakesUsbStringsInterfaceAndReleaseFromTheUsbParent) {
  AddUsbReader();
  hid_device_info* list = Enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  for (const hid_device_info* entry : {list, list->next}) {
    EXPECT_EQ(entry->vendor_id, 0x0ACD);
    EXPECT_EQ(entry->product_id, 0x3820);
    // The text "0123" is read as hexadecimal, giving 291 and not 123.
    EXPECT_EQ(entry->release_number, 0x0123);
    EXPECT_EQ(entry->interface_number, 2);
    EXPECT_STREQ(entry->manufacturer_string, L"Orbelin Devices");
    EXPECT_STREQ(entry->product_string, L"Augusta \u20AC");
    EXPECT_STREQ(entry->serial_number, L"SN42");
  }
  // Both records come from one node and share all that was checked in the loop; the usages are
  // what tells the collections apart.
  EXPECT_EQ(list->usage_page, 0xFF00);
  EXPECT_EQ(list->usage, 1);
  EXPECT_EQ(list->next->usage_page, 1);
  EXPECT_EQ(list->next->usage, 6);
  EXPECT_EQ(list->next->next, nullptr);
  hid_free_enumeration(list);
}

TEST_F(EnumerateTest, TakesNameAndUniqueIdOfADeviceOffUsb) {
  AddVirtualReader();
  hid_device_info* list = Enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->interface_number, -1);
  EXPECT_EQ(list->release_number, 0);
  EXPECT_STREQ(list->manufacturer_string, L"");
  EXPECT_STREQ(list->product_string, L"Virtual VP3350");
  EXPECT_STREQ(list->serial_number, L"");
  EXPECT_EQ(list->usage_page, 0xFF00);
  EXPECT_EQ(list->next, nullptr);
  hid_free_enumeration(list);
}

TEST_F(EnumerateTest, FiltersByIdsWithZeroAsWildcard) {
  AddUsbReader();
  AddVirtualReader();
  struct Filter {
    unsigned short vendor_id, product_id;
    size_t records;
  };
  // The USB reader gives two records and the virtual one gives one, so the vendor alone matches 2
  // + 1 = 3. The last two filters each miss by one in a single id and must match nothing.
  for (const Filter& f : {Filter{0x0ACD, 0, 3}, Filter{0x0ACD, 0x4651, 1}, Filter{0, 0x3820, 2},
                          Filter{0x0ACE, 0, 0}, Filter{0x0ACD, 0x4650, 0}}) {
    hid_device_info* list = Enumerate(f.vendor_id, f.product_id);
    EXPECT_EQ(PathsOf(list).size(), f.records) << std::hex << f.vendor_id << ":" << f.product_id;
    hid_free_enumeration(list);
  }
}

TEST_F(EnumerateTest, ListsANodeWithoutCollectionsOnceAndCutsLongStrings) {
  // The empty descriptor declares no collection, yet the node still gets one record, numbered 0
  // and with zero usages. The name is 300 characters long, of which 255 are kept.
  AddNode(root_ / "devices/virtual/misc/uhid/0006:1234:5678.0003", "hidraw0",
          "HID_ID=0006:00001234:00005678\nHID_NAME=" + std::string(300, 'n') + "\n", {});
  hid_device_info* list = Enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->path, "/dev/hidraw0#0");
  EXPECT_EQ(list->usage_page, 0);
  EXPECT_EQ(list->usage, 0);
  EXPECT_EQ(wcslen(list->product_string), 255u);
  EXPECT_EQ(list->next, nullptr);
  hid_free_enumeration(list);
}

TEST_F(EnumerateTest, GivesNoListAtAllWhenMemoryRunsOut) {
  AddUsbReader();
  AddVirtualReader();
  // Built before the failure is armed, so that joining the path does not count among the
  // allocations made to fail.
  const std::string class_root = (root_ / "class/hidraw").string();
  const std::vector<std::string> whole = {"/dev/hidraw2#0", "/dev/hidraw2#1", "/dev/hidraw10#0"};
  // The count includes the descriptor that OpenDescriptors itself uses to read the directory. It
  // does so both times, which leaves the comparison valid.
  int descriptors = failing_alloc::OpenDescriptors();
  failing_alloc::ForEachFailure([&] { return hid_linux::enumerate_nodes(class_root, 0, 0); },
                                [&](hid_device_info* list, bool failed) {
                                  // A failed run has to give no records at all: a list with only
                                  // hidraw2 in it would look just like a machine with one reader.
                                  if (failed)
                                    EXPECT_EQ(PathsOf(list), std::vector<std::string>())
                                        << "a list that misses devices";
                                  else
                                    EXPECT_EQ(PathsOf(list), whole);
                                  hid_free_enumeration(list);
                                });
  EXPECT_EQ(failing_alloc::OpenDescriptors(), descriptors) << "a directory or file left open";
}

TEST_F(EnumerateTest, GivesNothingForAnEmptyOrMissingClass) {
  EXPECT_EQ(Enumerate(0, 0), nullptr);
  EXPECT_EQ(hid_linux::enumerate_nodes((root_ / "no-such-class").string(), 0, 0), nullptr);
  // An enumeration that finds nothing returns null, and callers hand that result straight to the
  // free function, so it has to accept null.
  hid_free_enumeration(nullptr);
}

}  // namespace

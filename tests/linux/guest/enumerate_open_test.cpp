// Enumeration and opening against the kernel's own HID stack: records per collection, usages
// from the descriptor, ids and strings, the path format, exclusivity, refused paths, and memory
// running out.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "guest_fixture.h"
#include "tests/linux/failing_alloc.h"

namespace {

// The records of `list` whose path is on `node`, in list order.
std::vector<const hid_device_info*> RecordsOf(const hid_device_info* list,
                                              const std::string& node) {
  // The pointers refer into the caller's list and are valid only until that list is freed.
  std::vector<const hid_device_info*> records;
  // The "#" is part of the comparison, so that /dev/hidraw1 does not also collect the records of
  // /dev/hidraw10#0.
  for (; list != nullptr; list = list->next)
    if (strncmp(list->path, (node + "#").c_str(), node.size() + 1) == 0) records.push_back(list);
  return records;
}

using EnumerateTest = GuestTest;
using OpenTest = GuestTest;

TEST_F(EnumerateTest, ListsEachTopLevelCollectionWithItsUsage) {
  // The references stay valid while more devices are made, because the fixture's vector holds
  // pointers to the devices and not the devices themselves.
  UhidDevice& reader = Make(ReaderWithIds());
  UhidDevice& plain = Make(ReaderWithoutIds());
  UhidDevice& keyboard = Make(Keyboard());
  // The unfiltered list may also hold other devices of the machine, so each check first narrows it
  // to the node of one device.
  hid_device_info* list = hid_enumerate(0, 0);
  auto reader_records = RecordsOf(list, reader.node());
  ASSERT_EQ(reader_records.size(), 2u);
  EXPECT_STREQ(reader_records[0]->path, reader.path(0).c_str());
  EXPECT_EQ(reader_records[0]->usage_page, 0xFF00);
  EXPECT_EQ(reader_records[0]->usage, 0x0001);
  EXPECT_STREQ(reader_records[1]->path, reader.path(1).c_str());
  EXPECT_EQ(reader_records[1]->usage_page, 0x0001);
  EXPECT_EQ(reader_records[1]->usage, 0x0006);
  for (const hid_device_info* record : reader_records) {
    EXPECT_EQ(record->vendor_id, kReaderVendor);
    EXPECT_EQ(record->product_id, kAugusta);
    // Without a USB parent there is no separate manufacturer string, so the whole HID name appears
    // as the product and the manufacturer stays empty.
    EXPECT_STREQ(record->product_string, L"Orbelin Devices Augusta");
    EXPECT_STREQ(record->serial_number, L"SN-A");
    EXPECT_STREQ(record->manufacturer_string, L"");
    EXPECT_EQ(record->release_number, 0);
    EXPECT_EQ(record->interface_number, -1) << "a uhid device has no USB parent";
  }
  auto plain_records = RecordsOf(list, plain.node());
  ASSERT_EQ(plain_records.size(), 1u);
  EXPECT_EQ(plain_records[0]->product_id, kVp3350NonSred);
  EXPECT_EQ(plain_records[0]->usage_page, 0xFF00);
  EXPECT_STREQ(plain_records[0]->serial_number, L"");
  auto keyboard_records = RecordsOf(list, keyboard.node());
  ASSERT_EQ(keyboard_records.size(), 1u);
  EXPECT_EQ(keyboard_records[0]->usage_page, 1);
  EXPECT_EQ(keyboard_records[0]->usage, 6);
  hid_free_enumeration(list);
}

TEST_F(EnumerateTest, FiltersByIdsAndForgetsAnUnpluggedDevice) {
  UhidDevice& reader = Make(ReaderWithIds());
  UhidDevice& plain = Make(ReaderWithoutIds());
  Make(Keyboard());
  hid_device_info* readers = hid_enumerate(kReaderVendor, 0);
  // Two collections of one reader and one of the other make 3. The keyboard has another vendor id,
  // and the loop below shows that it did not slip in.
  EXPECT_EQ(RecordsOf(readers, reader.node()).size() + RecordsOf(readers, plain.node()).size(), 3u);
  for (const hid_device_info* r = readers; r != nullptr; r = r->next)
    EXPECT_EQ(r->vendor_id, kReaderVendor);
  hid_free_enumeration(readers);
  hid_device_info* one = hid_enumerate(kReaderVendor, kVp3350NonSred);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->path, plain.path(0).c_str());
  EXPECT_EQ(one->next, nullptr);
  hid_free_enumeration(one);
  // The same filter found exactly this device a moment ago, so a null result now can only come
  // from its removal.
  plain.Destroy();
  EXPECT_EQ(hid_enumerate(kReaderVendor, kVp3350NonSred), nullptr);
}

TEST_F(EnumerateTest, GivesNoListAtAllWhenMemoryRunsOut) {
  UhidDevice& reader = Make(ReaderWithIds());
  failing_alloc::ForEachFailure([] { return hid_enumerate(kReaderVendor, kAugusta); },
                                [&](hid_device_info* list, bool failed) {
                                  // Either null or both collections: a list with just one of the
                                  // two fails in either branch.
                                  if (failed)
                                    EXPECT_EQ(list, nullptr);
                                  else
                                    EXPECT_EQ(RecordsOf(list, reader.node()).size(), 2u);
                                  hid_free_enumeration(list);
                                });
}

// Each failed open leaves nothing open: no descriptor, and no lock that would refuse the next.
TEST_F(OpenTest, FailsWithNothingLeftOpenWhenMemoryRunsOut) {
  UhidDevice& reader = Make(ReaderWithIds());
  // Made outside the armed call, so that building the string uses up none of the counted
  // allocations.
  const std::string path = reader.path(1);
  int descriptors = failing_alloc::OpenDescriptors();
  failing_alloc::ForEachFailure([&] { return hid_open_path_notify(path.c_str(), &sem_); },
                                [](hid_device* dev, bool failed) {
                                  // The last run, in which no allocation fails, also checks the
                                  // earlier ones: had one of them kept its lock, this open would
                                  // give null with `failed` false and the comparison would not
                                  // hold.
                                  EXPECT_EQ(dev == nullptr, failed);
                                  hid_close(dev);
                                });
  // Counted after the one successful open was closed too, so this covers hid_close as well as the
  // failed opens.
  EXPECT_EQ(failing_alloc::OpenDescriptors(), descriptors);
}

TEST_F(OpenTest, HoldsACollectionExclusivelyButNotItsNeighbour) {
  UhidDevice& reader = Make(ReaderWithIds());
  Handle vendor(hid_open_path(reader.path(0).c_str()));
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(hid_open_path(reader.path(0).c_str()), nullptr) << "the collection is held";
  EXPECT_EQ(hid_open_path(reader.node().c_str()), nullptr) << "a bare node is collection 0";
  // Collection 1 opens while collection 0 of the same node is still held, so the hold is on the
  // collection and not on the whole node.
  Handle keyboard(hid_open_path(reader.path(1).c_str()));
  EXPECT_NE(keyboard, nullptr);
  // reset runs hid_close through HandleCloser. It has to come before the next open, which would
  // otherwise be refused like the one above.
  vendor.reset();
  Handle again(hid_open_path(reader.path(0).c_str()));
  EXPECT_NE(again, nullptr) << "closing gives the collection back";
}

TEST_F(OpenTest, RefusesPathsThatNameNoCollection) {
  UhidDevice& reader = Make(ReaderWithIds());
  UhidDevice& keyboard = Make(Keyboard());
  // The reader has collections 0 and 1 and the keyboard only 0, so the first two paths are each
  // one past the end. The others name a device that is not a hidraw node, a node number that is
  // not expected to exist, a collection that is no number, and nothing at all.
  for (const std::string& path :
       {reader.path(2), keyboard.path(1), std::string("/dev/uhid"), std::string("/dev/hidraw99#0"),
        reader.node() + "#x", std::string("")})
    EXPECT_EQ(hid_open_path_notify(path.c_str(), &sem_), nullptr) << path;
  // The semaphore starts at 0 in SetUp, so any post by a refused open would show here.
  EXPECT_EQ(PostsLeft(&sem_), 0);
}

TEST_F(OpenTest, OpensByIdsAndSerialNumber) {
  Make(ReaderWithIds());
  // The serial number differs from the real one in its last letter only, so matching ids are not
  // enough to open the reader.
  Handle wrong_serial(hid_open(kReaderVendor, kAugusta, L"SN-B"));
  EXPECT_EQ(wrong_serial, nullptr);
  // hid_enumerate takes a product id of 0 as a wildcard, but hid_open does not: the vendor matches
  // here and still nothing is opened.
  EXPECT_EQ(hid_open(kReaderVendor, 0, nullptr), nullptr) << "0 matches only 0 here";
  Handle dev(hid_open_notify(kReaderVendor, kAugusta, L"SN-A", &sem_));
  ASSERT_NE(dev, nullptr);
  wchar_t text[64];
  EXPECT_EQ(hid_get_product_string(dev.get(), text, 64), 0);
  EXPECT_STREQ(text, L"Orbelin Devices Augusta");
  EXPECT_EQ(hid_get_serial_number_string(dev.get(), text, 64), 0);
  EXPECT_STREQ(text, L"SN-A");
  // The buffer still holds "SN-A" from the call before, so the empty string expected next shows
  // that a missing string clears it as well as giving -1.
  EXPECT_EQ(hid_get_manufacturer_string(dev.get(), text, 64), -1);
  EXPECT_STREQ(text, L"");
}

TEST_F(OpenTest, GivesMissingSerialAsMinusOne) {
  UhidDevice& plain = Make(ReaderWithoutIds());
  Handle dev(hid_open_path(plain.path(0).c_str()));
  ASSERT_NE(dev, nullptr);
  // Filled beforehand, so that a call which fails without touching the buffer would be noticed.
  wchar_t text[8] = L"stale";
  EXPECT_EQ(hid_get_serial_number_string(dev.get(), text, 8), -1);
  EXPECT_STREQ(text, L"");
  // "Virtual VP3350" has 14 characters and the buffer has room for 8, terminator included. The
  // first 7 are kept, which is just "Virtual", and the cut still counts as success.
  EXPECT_EQ(hid_get_product_string(dev.get(), text, 8), 0);
  EXPECT_STREQ(text, L"Virtual");
}

}  // namespace

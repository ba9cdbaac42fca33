// Enumeration over SetupAPI and hid.dll: one entry per collection with what the system says.
#include <wchar.h>

#include "win_fixture.h"

namespace {

using EnumerateTest = WinHid;

TEST_F(EnumerateTest, EachCollectionIsAnEntryWithIdsStringsUsageAndInterface) {
  sim::plug(KeyboardCollection());
  sim::plug(DataCollection());
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  ASSERT_EQ(list->next->next, nullptr);
  // These refer into the list, so they are valid only until hid_free_enumeration at the end.
  const hid_device_info& keyboard = *list;
  const hid_device_info& data = *list->next;
  EXPECT_EQ(keyboard.path, kKeyboardPath);
  EXPECT_EQ(keyboard.usage_page, 0x0001);
  EXPECT_EQ(keyboard.usage, 0x0006);
  EXPECT_EQ(keyboard.interface_number, 0);
  EXPECT_EQ(data.path, kDataPath);
  EXPECT_EQ(data.vendor_id, 0x0ACD);
  EXPECT_EQ(data.product_id, 0x3820);
  EXPECT_EQ(data.release_number, 0x0101);
  EXPECT_EQ(data.usage_page, 0xFF00);
  EXPECT_EQ(data.usage, 0x0001);
  EXPECT_EQ(data.interface_number, 1);  // "MI_01": any case
  EXPECT_STREQ(data.product_string, L"Augusta");
  EXPECT_STREQ(data.serial_number, L"SN0001");
  // UTF-16 from the system, one code point per wchar_t here: the pair is one character.
  EXPECT_STREQ(data.manufacturer_string, L"Orbelin Devices \u00e9\U0001D11E");
  hid_free_enumeration(list);
}

// A device path and the interface number it must yield, -1 where the path gives none.
struct InterfaceCase {
  const char* name;
  std::string path;
  int interface_number;
};

void PrintTo(const InterfaceCase& c, std::ostream* os) {
  *os << c.name;
}

class InterfaceNumbers : public WinHid, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(InterfaceNumbers, ComeFromTheMiPartOfThePath) {
  // Only the path changes between cases; the ids stay the same, so the filter below keeps finding
  // the one collection.
  sim::plug(DataCollection(GetParam().path));
  hid_device_info* list = hid_enumerate(0x0ACD, 0x3820);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->interface_number, GetParam().interface_number);
  hid_free_enumeration(list);
}

// The digits are hexadecimal, so mi_0a gives 10. A path that ends right after mi_ gives -1, as
// does one without it. An mi_ followed by other characters does not end the search: mi_zz is
// passed over and mi_02 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Paths, InterfaceNumbers,
    ::testing::Values(
        InterfaceCase{"hex", "\\\\?\\hid#vid_0acd&pid_3820&mi_0a#1&2&0&0000#" + kGuid, 10},
        InterfaceCase{"absent", "\\\\?\\hid#vid_0acd&pid_3820#1&2&0&0000#" + kGuid, -1},
        InterfaceCase{"cut", "\\\\?\\hid#vid_0acd&pid_3820&mi_", -1},
        InterfaceCase{"not_hex", "\\\\?\\hid#vid_0acd&pid_3820&mi_zz&mi_02#1#" + kGuid, 2}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return info.param.name; });

TEST_F(EnumerateTest, IdsFilterAndAbsentStringsAreEmpty) {
  sim::Collection bare;
  bare.path = "\\\\?\\hid#vid_1234&pid_0001#1&2&0&0000#" + kGuid;
  bare.props = {{"VendorID", 0x1234}, {"ProductID", 0x0001}};
  sim::plug(bare);
  sim::plug(DataCollection());
  sim::Collection no_path = DataCollection();
  no_path.path.reset();  // no interface without a path
  sim::plug(no_path);

  // Product 0 matches any product of the vendor. The single entry shows both that the 0x1234
  // collection was filtered out and that the one without a path, which has matching ids, was
  // skipped.
  hid_device_info* readers = hid_enumerate(0x0ACD, 0);
  ASSERT_NE(readers, nullptr);
  EXPECT_EQ(readers->next, nullptr);
  EXPECT_EQ(readers->path, kDataPath);
  hid_free_enumeration(readers);

  hid_device_info* others = hid_enumerate(0x1234, 0x0001);
  ASSERT_NE(others, nullptr);
  // Absent strings are listed as empty text, not as null pointers.
  EXPECT_STREQ(others->product_string, L"");
  EXPECT_STREQ(others->serial_number, L"");
  EXPECT_EQ(others->usage_page, 0);
  hid_free_enumeration(others);

  // A matching vendor is not enough when a product is given too; with no match the result is null,
  // so there is no list to free.
  EXPECT_EQ(hid_enumerate(0x0ACD, 0x9999), nullptr);
}

}  // namespace

// hid_enumerate and its records against the simulated bus.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "sim_fixture.h"

namespace {

using Enumerate = SimHid;

// Plugs simulated collections into the bus, lists them with hid_enumerate and checks the linked
// records that come back. Tests that care only about which collections are listed go through
// Listed, which copies the paths into a set before it frees the records; the others walk the list
// themselves and free it at the end. An empty bus and a manager that cannot be made both give a
// null list, which Listed turns into an empty set, so the failure test looks at hid_init as well.
std::set<std::string> Listed(unsigned short vendor_id, unsigned short product_id) {
  std::set<std::string> paths;
  hid_device_info* list = hid_enumerate(vendor_id, product_id);
  for (const hid_device_info* e = list; e != nullptr; e = e->next) paths.insert(e->path);
  hid_free_enumeration(list);
  return paths;
}

TEST_F(Enumerate, EmptyBusListsNothing) {
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
  // Freeing a null list must be harmless: Listed does it whenever nothing is found.
  hid_free_enumeration(nullptr);
}

// The two ids go to hid_enumerate as they are, where 0 matches any value; `listed` holds the paths
// that must come back.
struct Filter {
  unsigned short vendor_id;
  unsigned short product_id;
  std::set<std::string> listed;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of Filter.
void PrintTo(const Filter& f, std::ostream* os) {
  *os << std::hex << "vendor 0x" << f.vendor_id << ", product 0x" << f.product_id;
}

class EnumerateFilter : public SimHid, public ::testing::WithParamInterface<Filter> {};

// The order of the records carries no meaning, so the paths are compared as sets.
TEST_P(EnumerateFilter, ListsTheCollectionsWhoseIdsMatch) {
  // The ids overlap so that a filter ignoring one of them shows: /a and /b share a vendor, /a and
  // /c a product. Product 0x0001 exists only under vendor 0x1234, so asking for 0x0ACD with 0x0001
  // must list nothing although both ids are on the bus.
  sim::plug(sim::make_collection("IOService:/a", 0x0ACD, 0x3820, 0xFF00, 1));
  sim::plug(sim::make_collection("IOService:/b", 0x0ACD, 0x4650, 0xFF00, 1));
  sim::plug(sim::make_collection("IOService:/c", 0x1234, 0x3820, 0x0001, 6));
  sim::plug(sim::make_collection("IOService:/d", 0x1234, 0x0001, 0x0001, 2));
  EXPECT_EQ(Listed(GetParam().vendor_id, GetParam().product_id), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, EnumerateFilter,
    ::testing::Values(
        Filter{0, 0, {"IOService:/a", "IOService:/b", "IOService:/c", "IOService:/d"}},  // none
        Filter{0x0ACD, 0, {"IOService:/a", "IOService:/b"}},                             // vendor
        Filter{0, 0x3820, {"IOService:/a", "IOService:/c"}},                             // product
        Filter{0x0ACD, 0x4650, {"IOService:/b"}},                                        // both
        Filter{0x0ACD, 0x0001, {}}),                                                     // no match
    [](const ::testing::TestParamInfo<Filter>& info) {
      char name[32];
      // Test names must be unique and may hold only letters, digits and underscores.
      // "Vendor0acd_Product4650" takes 22 characters, so the buffer has room to spare.
      std::snprintf(name, sizeof name, "Vendor%04x_Product%04x", info.param.vendor_id,
                    info.param.product_id);
      return std::string(name);
    });

TEST_F(Enumerate, RecordCarriesTheCollectionsProperties) {
  sim::plug(Reader());
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_STREQ(list->path, kReaderPath.c_str());
  EXPECT_EQ(list->vendor_id, 0x0ACD);
  EXPECT_EQ(list->product_id, 0x3820);
  EXPECT_EQ(list->release_number, 0x0101);
  EXPECT_EQ(list->usage_page, 0xFF00);
  EXPECT_EQ(list->usage, 0x01);
  EXPECT_STREQ(list->manufacturer_string, L"Orbelin Devices");
  EXPECT_STREQ(list->product_string, L"Augusta");
  EXPECT_STREQ(list->serial_number, L"SN0001");
  EXPECT_EQ(list->interface_number, -1);
  hid_free_enumeration(list);
}

// Strings and numbers of the wrong kind read as missing; missing strings are empty, not NULL.
TEST_F(Enumerate, MissingOrMistypedPropertiesGiveZeroAndEmptyStrings) {
  sim::Collection odd;
  odd.path = "IOService:/odd";
  odd.props["VendorID"] = sim::utf16("2765");  // a string where a number belongs
  odd.props["ProductID"] = 0x3820LL;
  odd.props["Manufacturer"] = 42LL;           // a number where a string belongs
  odd.props["PrimaryUsagePage"] = 0x1FF00LL;  // only the low 16 bits are kept
  sim::plug(odd);
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  // 2765 is 0x0ACD in decimal, so a backend that parsed the string would give the reader's vendor
  // id here instead of 0.
  EXPECT_EQ(list->vendor_id, 0);
  EXPECT_EQ(list->product_id, 0x3820);
  EXPECT_EQ(list->release_number, 0);
  // 0x1FF00 loses its 17th bit and leaves 0xFF00.
  EXPECT_EQ(list->usage_page, 0xFF00);
  EXPECT_EQ(list->usage, 0);
  ASSERT_NE(list->manufacturer_string, nullptr);
  ASSERT_NE(list->product_string, nullptr);
  ASSERT_NE(list->serial_number, nullptr);
  EXPECT_STREQ(list->manufacturer_string, L"");
  EXPECT_STREQ(list->product_string, L"");
  EXPECT_STREQ(list->serial_number, L"");
  EXPECT_EQ(list->interface_number, -1);
  hid_free_enumeration(list);
}

TEST_F(Enumerate, LongStringsAreListedCutTo255Characters) {
  sim::plug(Reader());
  // Each string has its own letter, so a mix-up of the three fields shows as well as a wrong
  // length.
  sim::Collection long_names =
      sim::make_collection("IOService:/long", 0x0ACD, 0x4650, 0xFF00, 1, std::string(300, 'p'),
                           std::string(300, 'm'), std::string(300, 's'));
  sim::plug(long_names);
  // The reader is plugged too; the ids make sure that the head of the list is the long-named
  // collection.
  hid_device_info* list = hid_enumerate(0x0ACD, 0x4650);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::wstring(list->manufacturer_string), std::wstring(255, L'm'));
  EXPECT_EQ(std::wstring(list->product_string), std::wstring(255, L'p'));
  EXPECT_EQ(std::wstring(list->serial_number), std::wstring(255, L's'));
  hid_free_enumeration(list);
}

// A character outside the BMP is one wide character (two UTF-16 units on the platform).
TEST_F(Enumerate, CharactersBeyondTheBmpAreOneWideCharacterEach) {
  // The four escaped bytes are U+1F600 in UTF-8. The literal is split because B is a hex digit and
  // would otherwise be read as part of the last escape.
  sim::plug(sim::make_collection("IOService:/emoji", 0x0ACD, 0x3820, 0xFF00, 1,
                                 "A\xF0\x9F\x98\x80"
                                 "B"));
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  // Three wide characters: a pair of surrogates copied unit by unit would make four. This needs a
  // 32-bit wchar_t, as macOS and Linux have.
  EXPECT_EQ(std::wstring(list->product_string), (std::wstring{L'A', wchar_t(0x1F600), L'B'}));
  hid_free_enumeration(list);
}

TEST_F(Enumerate, PathThePlatformCannotGiveIsListedEmptyAndCannotBeOpened) {
  sim::Collection nameless = Reader();
  nameless.path.reset();
  sim::plug(nameless);
  // A second collection with a path shows that the nameless one neither ends the list nor hides
  // its neighbours.
  sim::plug(Reader(kOtherPath));
  hid_device_info* list = hid_enumerate(0, 0);
  std::set<std::string> paths;
  for (const hid_device_info* e = list; e != nullptr; e = e->next) {
    // Checked before the insert, since building a std::string from a null pointer is undefined.
    ASSERT_NE(e->path, nullptr);
    paths.insert(e->path);
  }
  hid_free_enumeration(list);
  EXPECT_EQ(paths, (std::set<std::string>{"", kOtherPath}));
  // The empty path was just listed, yet it must not open the nameless collection, and the failed
  // open must not post the semaphore.
  EXPECT_EQ(hid_open_path_notify("", &notify_), nullptr);
  EXPECT_EQ(Posts(), 0);
}

TEST_F(Enumerate, SeesPlugsAndUnplugsSinceTheLastLook) {
  ASSERT_EQ(hid_init(), 0);
  EXPECT_TRUE(Listed(0, 0).empty());
  sim::plug(Reader());
  EXPECT_EQ(Listed(0, 0), std::set<std::string>{kReaderPath});
  sim::plug(Reader(kOtherPath));
  // One arrival and one removal between two looks: a list kept from the last look would still show
  // the first path.
  sim::unplug(kReaderPath);
  EXPECT_EQ(Listed(0, 0), std::set<std::string>{kOtherPath});
}

TEST_F(Enumerate, FailsWhenTheManagerCannotBeMade) {
  // With a reader on the bus, the null list below can only come from the failure.
  sim::plug(Reader());
  sim::fail_manager(true);
  EXPECT_EQ(hid_init(), -1);
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
  sim::fail_manager(false);
  // No hid_init comes in between, so the enumeration has to make the manager itself, and the
  // earlier failure must not stick.
  EXPECT_EQ(Listed(0, 0), std::set<std::string>{kReaderPath});
}

}  // namespace

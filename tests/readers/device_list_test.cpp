/*
 * Checks the JSON list and the stderr log that one Enumerate call produces, byte for byte where
 * the format matters. The bus tests plug simulated collections, call ListDevices and compare the
 * two results, so a change of wording, spacing or key order in the code under test shows up here.
 * The element tests pass hand-built records straight to DeviceListElement and LogDeviceBlock, for
 * values the simulated bus does not give. The last test calls Enumerate with a byte bound and
 * checks which devices are kept.
 */
#include "readers/device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "entries.h"
#include "sim_fixture.h"

namespace {

using DeviceListTest = SimBusTest;

// Both members come from the same Enumerate call, so a test can match list entries to log blocks
// by position.
struct Listing {
  nlohmann::json list;
  std::string log;
};

// The list is assigned inside the captured body while the log is returned by Captured afterwards,
// so the log holds just what was written during that one call.
Listing ListDevices() {
  Listing got;
  got.log = Captured(STDERR_FILENO, [&] { got.list = Enumerate(); });
  return got;
}

// With nothing plugged the list is JSON null, not an empty array. The closing line is compared
// letter for letter, so its spelling here and in the code must change together.
TEST_F(DeviceListTest, NoDeviceGivesNullAndTheClosingLine) {
  Listing got = ListDevices();
  EXPECT_TRUE(got.list.is_null());
  EXPECT_EQ(got.log, "Finised Enumerate() returning\n");
}

TEST_F(DeviceListTest, ReaderIsListedWithDecimalIdStringsAndItsBlock) {
  sim::plug(sim::make_collection("IOService:/usb/VP3350@1/IOHIDInterface", 0x0ACD, 0x4651, 0xFF00,
                                 0x0001, "VP3350", "Orbelin Devices", "SN42"));
  Listing got = ListDevices();
  // Ids are decimal strings: 0x0ACD is 2765 and 0x4651 is 18001. The keys stand in alphabetical
  // order because nlohmann::json sorts them, and dump(-1) writes no whitespace.
  EXPECT_EQ(got.list.dump(-1),
            R"([{"manufacturerName":"Orbelin Devices","productId":"18001","productName":"VP3350",)"
            R"("vendorId":"2765"}])");
  EXPECT_EQ(got.log,
            "Device Found\n"
            "  type: 0acd 4651\n"
            "  path: IOService:/usb/VP3350@1/IOHIDInterface\n"
            "  serial_number: SN42\n"
            "  Manufacturer: Orbelin Devices\n"
            "  Product:      VP3350\n"
            "  Release:      100\n"
            "  Interface:    -1\n"
            "  Usage:        ff00:0001\n"
            "\n"
            "Finised Enumerate() returning\n");
}

// The same id has two forms: 0x0001 is "1" in the list but is padded to four hex digits, 0001, in
// the log.
TEST_F(DeviceListTest, SmallIdsHaveNoLeadingZerosAndEmptyStringsStayEmpty) {
  sim::plug(sim::make_collection("IOService:/usb/mouse", 0x0001, 0x0001, 0x0001, 0x0002));
  Listing got = ListDevices();
  ASSERT_TRUE(got.list.is_array());
  ASSERT_EQ(got.list.size(), 1u);
  EXPECT_EQ(got.list[0]["vendorId"], "1");
  EXPECT_EQ(got.list[0]["productId"], "1");
  EXPECT_EQ(got.list[0]["productName"], "");  // the backend never leaves a string absent
  EXPECT_EQ(got.list[0]["manufacturerName"], "");
  EXPECT_NE(got.log.find("  type: 0001 0001\n"), std::string::npos);
}

TEST_F(DeviceListTest, NonAsciiNamesArriveAsUtf8) {
  // The product name has a three-byte and a four-byte UTF-8 sequence, so both lengths must survive
  // the way through wide strings.
  sim::plug(sim::make_collection("IOService:/usb/card", 0x0ACD, 0x3820, 0xFF00, 1,
                                 "Lecteur \xe2\x82\xac \xf0\x9f\x92\xb3", "Ger\xc3\xa4te Orbelin"));
  Listing got = ListDevices();
  ASSERT_TRUE(got.list.is_array());
  EXPECT_EQ(got.list[0]["productName"], "Lecteur \xe2\x82\xac \xf0\x9f\x92\xb3");
  EXPECT_EQ(got.list[0]["manufacturerName"], "Ger\xc3\xa4te Orbelin");
  // The log line of a non-ASCII name is written too, in UTF-8.
  EXPECT_NE(got.log.find("  Manufacturer: Ger\xc3\xa4te Orbelin\n"), std::string::npos);
}

TEST_F(DeviceListTest, EveryEntryInEnumerationOrderWithOneClosingLine) {
  sim::plug(
      sim::make_collection("IOService:/usb/reader/kbd", 0x0ACD, 0x3820, 0x0001, 0x0006, "Augusta"));
  sim::plug(
      sim::make_collection("IOService:/usb/keyboard", 0x05AC, 0x0250, 0x0001, 0x0006, "Keyboard"));
  // The expected order is read from the bus rather than assumed to be the order of plugging; the
  // loop below accepts either.
  std::vector<std::string> order = ListedPaths(0, 0);
  ASSERT_EQ(order.size(), 2u);

  Listing got = ListDevices();
  ASSERT_TRUE(got.list.is_array());
  ASSERT_EQ(got.list.size(), 2u);
  size_t at = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    bool reader = order[i] == "IOService:/usb/reader/kbd";
    EXPECT_EQ(got.list[i]["productName"], reader ? "Augusta" : "Keyboard");
    // Each search starts where the previous block was found, so a block that comes too early is
    // not found and the check fails.
    at = got.log.find("  path: " + order[i] + "\n", at);
    EXPECT_NE(at, std::string::npos) << "block " << i << " missing or out of order";
  }
  const std::string closing = "Finised Enumerate() returning\n";
  // The last and the first occurrence must both be at the very end, which proves that the closing
  // line is written once and after the blocks.
  EXPECT_EQ(got.log.rfind(closing), got.log.size() - closing.size());
  EXPECT_EQ(got.log.find(closing), got.log.size() - closing.size());
}

// What other backends may give: absent strings and paths, invalid code points.
TEST(DeviceListElement, AbsentStringIsNullTextAndBadOneIsRefusedAlone) {
  // 0xD800 is a lone surrogate, not a valid character. The whole product name is replaced by a
  // marker, while the manufacturer beside it must stay intact.
  wchar_t bad[] = {L'A', 0xD800, 0};
  wchar_t maker[] = L"Orbelin Devices";
  hid_device_info e = Entry(nullptr, 0x0ACD, 0x3820, 0xFF00, 1);
  e.manufacturer_string = maker;
  e.product_string = nullptr;
  EXPECT_EQ(DeviceListElement(e).dump(-1),
            R"({"manufacturerName":"Orbelin Devices","productId":"14368","productName":"NULL",)"
            R"("vendorId":"2765"})");
  e.product_string = bad;
  EXPECT_EQ(DeviceListElement(e)["productName"], "INVALIDSTRING");
  EXPECT_EQ(DeviceListElement(e)["manufacturerName"], "Orbelin Devices");
}

TEST(DeviceListElement, BlockShowsAbsentPathAndStringsAsNull) {
  hid_device_info e = Entry(nullptr, 0x0ACD, 0x4650, 0x000C, 0x0001, 0);
  // Release is printed in hex without padding, so 0x0A gives "a", unlike the four-digit ids and
  // usages.
  e.release_number = 0x0A;
  std::string log = Captured(STDERR_FILENO, [&] { LogDeviceBlock(e); });
  EXPECT_EQ(log,
            "Device Found\n"
            "  type: 0acd 4650\n"
            "  path: (null)\n"
            "  serial_number: (null)\n"
            "  Manufacturer: (null)\n"
            "  Product:      (null)\n"
            "  Release:      a\n"
            "  Interface:    0\n"
            "  Usage:        000c:0001\n"
            "\n");
}

}  // namespace

namespace {

// A list over its bound: what does not fit is left out, readers last, the rest in order, and the
// log says how many.
TEST_F(DeviceListTest, AListOverItsBoundLeavesOutWhatDoesNotFitReadersLast) {
  // The long product names make three entries far bigger than "c", so a bound can shut out a big
  // entry and still admit the small one after it.
  const std::string big(200, 'B');
  sim::plug(sim::make_collection("IOService:/usb/a", 0x0001, 0x0001, 1, 2, big, "A"));
  sim::plug(sim::make_collection("IOService:/usb/reader", 0x0ACD, 0x3820, 0xFF00, 1, big, "R"));
  sim::plug(sim::make_collection("IOService:/usb/b", 0x0001, 0x0002, 1, 2, big, "B"));
  sim::plug(sim::make_collection("IOService:/usb/c", 0x0001, 0x0003, 1, 2, "small", "C"));
  Listing whole;
  whole.log = Captured(STDERR_FILENO, [&] { whole.list = Enumerate(); });
  ASSERT_EQ(whole.list.size(), 4u);
  const size_t all = whole.list.dump(-1).size();
  // Compact sizes here are 272 bytes for a and b, 279 for the reader and 77 for c. With two
  // brackets and three commas the whole list takes 905.
  auto element = [&](size_t i) { return whole.list[i].dump(-1).size(); };
  struct Case {
    const char* name;
    size_t bound;
    std::vector<size_t> kept;  // indexes into the whole list
  };
  // The bounds count brackets and commas too. For "two big ones" the bound is 632: the reader
  // brings the list to 281 and a to 554, b would make it 827 and is left out, and c ends it at
  // exactly 632. The indexes rely on the list coming back in the order of plugging.
  for (const Case& c : {
           Case{"exactly the whole list", all, {0, 1, 2, 3}},
           Case{"one byte less", all - 1, {0, 1, 2}},
           // Room for two big ones: the reader takes one place before any other device.
           Case{"two big ones", 1 + element(0) + 1 + element(1) + 1 + element(3) + 1, {0, 1, 3}},
           Case{"one big one", 1 + element(1) + 1 + element(3) + 1, {1, 3}},
           Case{"the reader alone", 1 + element(1) + 1, {1}},
           Case{"nothing fits", element(3), {}},
       }) {
    SCOPED_TRACE(c.name);
    Listing got;
    got.log = Captured(STDERR_FILENO, [&] { got.list = Enumerate(c.bound); });
    // This starts as null and becomes an array at the first push_back, so a case that keeps
    // nothing expects null, as with no device.
    nlohmann::json expected;
    for (size_t i : c.kept) expected.push_back(whole.list[i]);
    EXPECT_EQ(got.list, expected);
    if (!got.list.is_null()) {
      EXPECT_LE(got.list.dump(-1).size(), c.bound);
    }
    // The message states the fixed browser limit whatever bound the test passes; only the count
    // changes, for example 2 of 4 when c and the reader are kept.
    const std::string line = "getDevices: " + std::to_string(4 - c.kept.size()) +
                             " of 4 devices left out of the reply, which would be over the "
                             "browser's limit of 1048576 bytes for a message from the host\n";
    if (c.kept.size() == 4) {
      EXPECT_EQ(got.log.find("getDevices: "), std::string::npos);
    } else {
      // Its own line, after the list's closing line.
      EXPECT_NE(got.log.find("Finised Enumerate() returning\n" + line), std::string::npos)
          << got.log;
    }
  }
}

}  // namespace

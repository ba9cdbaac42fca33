// The device list and the catalogue walk over Wine's HID collections of uhid readers: which
// collections Wine presents, which one the host opens, and what an output report looks like
// when it reaches the device.
#include <string>

#include "wine_fixture.h"

namespace {

using nlohmann::json;
using CollectionsTest = WineGuestTest;

size_t Count(const json& list, const std::string& vendor, const std::string& product) {
  size_t count = 0;
  for (const json& entry : list)
    if (entry["vendorId"] == vendor && entry["productId"] == product) ++count;
  return count;
}

// A page's 64 bytes: `first`, then 1, 2, ... 63.
json PageReport(int first) {
  json data = json::array({first});
  for (int i = 1; i < 64; ++i) data.push_back(i);
  return data;
}

TEST_F(CollectionsTest, ListsEveryDevice) {
  Make(ReaderWithIds());
  Make(ReaderWithoutIds());
  Make(Keyboard());
  WineHost& host = StartHost();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kAugusta, 1)) << host.Log();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kVp3350NonSred, 1)) << host.Log();
  ASSERT_TRUE(WaitUntilListed(host, 0x0F1E, 0x0C1C, 1)) << host.Log();
  std::optional<json> reply = host.Call({{"call", "getDevices"}});
  ASSERT_TRUE(reply);
  const json& list = (*reply)["response"];
  ASSERT_TRUE(list.is_array()) << *reply;
  // One entry per device: Wine 8 lists the reader's first collection alone (Windows both).
  EXPECT_EQ(Count(list, "2765", "14368"), 1u) << list;
  EXPECT_EQ(Count(list, "2765", "18001"), 1u) << list;
  EXPECT_EQ(Count(list, "3870", "3100"), 1u) << list;
  for (const json& entry : list) {
    // Every entry, Wine's own input devices with ids 0 among them, in the page's shape.
    ASSERT_EQ(entry.size(), 4u) << entry;
    for (const char* member : {"manufacturerName", "productId", "productName", "vendorId"})
      EXPECT_TRUE(entry[member].is_string()) << entry;
    if (entry["productId"] == "14368") {
      EXPECT_EQ(entry["productName"], "Orbelin Devices Augusta");
    }
  }
  // The log comes on stderr, apart from the reply: its last line first.
  ASSERT_TRUE(host.WaitForLog("Finised Enumerate() returning\n")) << host.Log();
  std::string log = host.Log();
  // The reader's entry is its first collection, the vendor one.
  size_t reader = log.find("Device Found\n  type: 0acd 3820\n");
  ASSERT_NE(reader, std::string::npos) << log;
  EXPECT_EQ(log.find("  Usage:        ", reader), log.find("  Usage:        ff00:0001\n", reader));
  EXPECT_NE(log.find("  Usage:        0001:0006\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Finised Enumerate() returning\n"), std::string::npos) << log;
  EndHost(host);
}

// A reader with report ids and a keyboard collection beside: the keyboard is passed over, the
// vendor collection opened, and a page's report 1 reaches it with its id byte first.
TEST_F(CollectionsTest, OpensTheVendorCollectionOfAReaderWithIds) {
  UhidDevice& keyboard = Make(ReaderKeyboard());
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kAugusta, 2)) << host.Log();
  std::optional<json> opened = host.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened,
            json({{"call", "open"},
                  {"response",
                   {{"productId", "14368"}, {"success", "Device Open"}, {"vendorId", "2765"}}}}));
  ASSERT_TRUE(host.WaitForLog("opened Augusta (0x0acd:0x3820)\n")) << host.Log();
  std::string log = host.Log();
  EXPECT_NE(log.find("  skip keyboard collection if="), std::string::npos) << log;
  EXPECT_NE(log.find("usage=0001:0006 path="), std::string::npos) << log;
  EXPECT_NE(log.find("usage=ff00:0001 score="), std::string::npos) << log;
  EXPECT_EQ(log.find("usage=0001:0006 score="), std::string::npos) << "keyboard a candidate";
  EXPECT_NE(log.find("opened Augusta (0x0acd:0x3820)\n"), std::string::npos) << log;

  std::optional<json> sent = host.Call({{"call", "write"}, {"data", PageReport(1)}});
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["response"], json({{"success", "Sent"}})) << host.Log();
  std::vector<UhidReport> outputs = reader.WaitForOutputs(1);
  ASSERT_EQ(outputs.size(), 1u) << reader.EventLog();
  std::vector<uint8_t> expected = Report(1, 1);
  EXPECT_EQ(outputs[0].data, expected);
  EXPECT_EQ(keyboard.WaitForOutputs(0).size(), 0u) << "the write went to the keyboard too";
  EndHost(host);
}

// The reader without report ids is the catalogue's third row: the first two are tried and
// missed. Its reports carry no id: Windows puts a 0 in front, which the device never sees.
TEST_F(CollectionsTest, OpensAReaderWithoutIdsAfterTheRowsBeforeIt) {
  UhidDevice& reader = Make(ReaderWithoutIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kVp3350NonSred, 1)) << host.Log();
  std::optional<json> opened = host.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["response"]["productId"], "18001") << *opened;
  ASSERT_TRUE(host.WaitForLog("opened VP3350 (Non-SRED) (0x0acd:0x4651)\n")) << host.Log();
  std::string log = host.Log();
  size_t first = log.find("unable to open Augusta (0x0acd:0x3820)\n");
  size_t second = log.find("unable to open VP3350 (SRED) (0x0acd:0x4650)\n");
  size_t third = log.find("opened VP3350 (Non-SRED) (0x0acd:0x4651)\n");
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second) << log;
  EXPECT_LT(second, third) << log;

  std::optional<json> sent = host.Call({{"call", "write"}, {"data", PageReport(0)}});
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["response"], json({{"success", "Sent"}})) << host.Log();
  std::vector<UhidReport> outputs = reader.WaitForOutputs(1);
  ASSERT_EQ(outputs.size(), 1u) << reader.EventLog();
  std::vector<uint8_t> expected = Report(0, 1);
  expected.push_back(0);  // the collection's 64 bytes after the id: the page's 63 and padding
  EXPECT_EQ(outputs[0].data, expected);
  EndHost(host);
}

}  // namespace

// Input the page can never get, said in the log once per open: reports longer than the host
// takes, and a reader that declares no input reports at all.
#include "host_test.h"

namespace harness {
namespace {

using nlohmann::json;

using SilentLosses = HostTest;

const std::string kCutLine =
    "Input report cut to 256 bytes: the reader sent a longer one, and the rest is lost\n";
const std::string kNoInputLine =
    "The reader declares no input reports: nothing it sends can reach the page\n";

// The reader of product `product_id` with its data collection's "MaxInputReportSize" set to
// `size`, or without it when `size` is empty.
void PlugReaderWithInputSize(Bus& bus, uint16_t product_id, std::optional<int> size) {
  std::vector<sim::Collection> collections = ReaderCollections(product_id);
  if (size) {
    collections[1].props["MaxInputReportSize"] = *size;
  } else {
    collections[1].props.erase("MaxInputReportSize");
  }
  for (const sim::Collection& collection : collections) sim::server_plug(bus.server, collection);
}

TEST_F(SilentLosses, ALongReportIsCutAndSaidOncePerOpen) {
  PlugReaderWithInputSize(*bus, kAugusta, 1024);
  const std::string path = DataPath(kAugusta);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  OpenReader(*host, kAugusta);
  const std::vector<uint8_t> report(1024, 0x07);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sim::server_send_input(bus->server, path, report));
    std::optional<json> receive = ReadJson(*host);
    ASSERT_TRUE(receive);
    EXPECT_EQ((*receive)["response"].size(), 256u);
  }
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned 256\n", 2));
  EXPECT_EQ(Count(Stderr(*host), kCutLine), 1u) << "once per open, not per report";

  // Unplugged and plugged again: a new open, said again.
  sim::server_unplug(bus->server, path);
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: Unable to read(), closing...\n"));
  PlugReaderWithInputSize(*bus, kAugusta, 1024);
  OpenReader(*host, kAugusta);
  ASSERT_TRUE(sim::server_send_input(bus->server, path, report));
  ASSERT_TRUE(ReadJson(*host));
  ASSERT_TRUE(WaitForStderr(*host, kCutLine, 2));
  EXPECT_EQ(Count(Stderr(*host), kNoInputLine), 0u);
}

TEST_F(SilentLosses, AReaderWithoutInputReportsOpensAndTheLogSaysSo) {
  struct Case {
    const char* name;
    std::optional<int> size;
    bool said;
  };
  for (const Case& c : {Case{"zero", 0, true}, Case{"negative", -1, true},
                        Case{"missing", std::nullopt, true}, Case{"64 bytes", 64, false}}) {
    SCOPED_TRACE(c.name);
    sim::reset();
    bus = StartBus();  // a bus of its own: the last one's host has ended
    ASSERT_NE(bus, nullptr);
    PlugReaderWithInputSize(*bus, kAugusta, c.size);
    auto host = Start();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
    EXPECT_EQ(ReadFrame(*host), OpenedReply(kAugusta));
    ASSERT_TRUE(WaitForReplyLogged(*host, OpenedReply(kAugusta)));
    const std::string log = Stderr(*host);
    EXPECT_EQ(Count(log, kNoInputLine), c.said ? 1u : 0u) << log;
    if (c.said) {
      // After the open's own lines, before its reply.
      EXPECT_LT(log.find("Serial Number String: "), log.find(kNoInputLine));
    }
  }
}

// 600 collections whose names are 255 characters of four UTF-8 bytes each: a list of about
// 1.27 MB, over the 1 MiB a browser takes from a host. The reply stays under it, the reader
// plugged last is in it, and the log says how many were left out.
TEST_F(SilentLosses, AListOverTheBrowsersLimitLeavesOutOthersAndSaysHowMany) {
  std::string name;
  for (int i = 0; i < 255; ++i) name += "\U0001D11E";
  constexpr int kOthers = 600;
  for (int i = 0; i < kOthers; ++i) {
    sim::server_plug(
        bus->server,
        sim::make_collection("IOService:/orbelin-sim/usb@7/hub/" + std::to_string(i), 0x1209,
                             static_cast<uint16_t>(i), 0x000C, 0x0001, name, name));
  }
  PlugReader(*bus, kNonSredReader);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  std::optional<std::string> reply = ReadFrame(*host);
  ASSERT_TRUE(reply);
  EXPECT_LE(reply->size(), 1024u * 1024u);
  const json list = json::parse(*reply)["response"];
  ASSERT_TRUE(list.is_array());
  ASSERT_GT(list.size(), 2u);
  const size_t listed = list.size();
  EXPECT_LT(listed, kOthers + 2u);
  size_t readers = 0;
  for (const json& element : list) readers += element["vendorId"] == "2765" ? 1 : 0;
  EXPECT_EQ(readers, 2u) << "both collections of the reader";
  ASSERT_TRUE(WaitForReplyLogged(*host, *reply));
  const std::string line = "getDevices: " + std::to_string(kOthers + 2 - listed) + " of " +
                           std::to_string(kOthers + 2) + " devices left out of the reply";
  EXPECT_EQ(Count(Stderr(*host), line), 1u);
  // Well short of the bound would mean a device left out that fitted.
  EXPECT_GT(reply->size() + 2200, 1024u * 1024u);
}

}  // namespace
}  // namespace harness

// A reader's removal and return, two hosts after one reader, and the ends of a host: each as
// Wine's stack does them, each host ending with its semaphore gone.
#include <string>

#include "wine_fixture.h"

namespace {

using nlohmann::json;
using RemovalTest = WineGuestTest;

const json kOpenFailed = {{"call", "open"}, {"response", {{"error", "Unable to open device"}}}};

TEST_F(RemovalTest, ReaderRemovedWhileClosedLeavesTheList) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kAugusta, 1)) << host.Log();
  reader.Destroy();
  ASSERT_TRUE(WaitUntilListed(host, kReaderVendor, kAugusta, 0)) << host.Log();
  std::optional<json> opened = host.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, kOpenFailed);
  EndHost(host);
}

// The device thread has its read pending when the reader goes; Wine fails that read with
// ERROR_ACCESS_DENIED where Windows says ERROR_DEVICE_NOT_CONNECTED, and both must close the
// reader. The replugged reader is a new collection, opened afresh.
TEST_F(RemovalTest, ReaderRemovedWithAReadPendingIsClosedAndOpensAgainWhenReplugged) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  reader.Destroy();
  ASSERT_TRUE(host.WaitForLog("hid_read: Unable to read(), closing...\n")) << host.Log();
  // No reader: the write gets no reply, so the next frame is the open's.
  ASSERT_TRUE(host.Send({{"call", "write"}, {"data", {1}}}));
  std::optional<json> opened = host.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, kOpenFailed) << host.Log();
  EXPECT_NE(host.Log().find("write() called on null handle\n"), std::string::npos);

  UhidDevice& again = Make(ReaderWithIds());
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  std::optional<json> sent = host.Call({{"call", "write"}, {"data", {1, 9, 9}}});
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["response"], json({{"success", "Sent"}})) << host.Log();
  std::vector<UhidReport> outputs = again.WaitForOutputs(1);
  ASSERT_EQ(outputs.size(), 1u) << again.EventLog();
  EXPECT_EQ(std::vector<uint8_t>(outputs[0].data.begin(), outputs[0].data.begin() + 3),
            (std::vector<uint8_t>{1, 9, 9}));
  ASSERT_TRUE(again.SendInput(Report(1, 0x40)));
  std::optional<std::vector<uint8_t>> received = host.Received();
  ASSERT_TRUE(received) << host.Log();
  EXPECT_EQ(*received, Report(1, 0x40));
  EndHost(host);
}

// The backend opens the collection without sharing, and Windows' HID class driver refuses a
// second opener (ERROR_SHARING_VIOLATION; tests/hidwin has it on the stand-in). Wine 8's does not
// check the share mode: a second host opens the reader the first holds, and each gets every
// input report. Once the first has ended, the second keeps the reader alone.
TEST_F(RemovalTest, SecondHostOpensTheReaderTheFirstHoldsUnderWine) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& first = StartHost();
  ASSERT_TRUE(OpenWhenPresent(first)) << first.Log();
  WineHost& second = StartHost();
  std::optional<json> opened = second.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["response"]["success"], "Device Open") << second.Log();
  ASSERT_TRUE(reader.SendInput(Report(1, 0x20)));
  for (WineHost* host : {&first, &second}) {
    std::optional<std::vector<uint8_t>> received = host->Received();
    ASSERT_TRUE(received) << host->Log();
    EXPECT_EQ(*received, Report(1, 0x20));
  }
  EndHost(first);
  ASSERT_TRUE(reader.SendInput(Report(1, 0x30)));
  std::optional<std::vector<uint8_t>> received = second.Received();
  ASSERT_TRUE(received) << second.Log();
  EXPECT_EQ(*received, Report(1, 0x30));
  EndHost(second);
}

// End of input with the reader open: the host closes it, ends with status 0 and leaves no
// semaphore; the reader is free for the next host at once.
TEST_F(RemovalTest, EndOfInputWithAReaderOpen) {
  UhidDevice& reader = Make(ReaderWithIds());
  WineHost& host = StartHost();
  ASSERT_TRUE(OpenWhenPresent(host)) << host.Log();
  ASSERT_TRUE(reader.SendInput(Report(1, 0x10)));
  ASSERT_TRUE(host.Received()) << host.Log();
  EndHost(host);
  WineHost& next = StartHost();
  std::optional<json> opened = next.Call({{"call", "open"}});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["response"]["success"], "Device Open") << next.Log();
  EndHost(next);
}

}  // namespace

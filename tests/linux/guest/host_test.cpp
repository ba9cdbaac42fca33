// The Linux host itself against a uhid reader: its identity, the self-test's view of the real
// devices, and a page's session (getDevices, open, write, receive, unplug) over its pipes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>

#include "guest_fixture.h"
#include "host_process.h"

namespace {

using nlohmann::json;
using HostTest = GuestTest;

std::vector<uint8_t> BytesOf(const json& array) {
  std::vector<uint8_t> bytes;
  for (const json& value : array) bytes.push_back(value.get<uint8_t>());
  return bytes;
}

TEST_F(HostTest, NamesItselfLinux) {
  HostProcess version;
  ASSERT_TRUE(version.Start({"--version"}));
  // Wait also joins the collectors, so the output compared next is complete.
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Stdout(), "10.0.2.0\n");

  HostProcess host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.Send({{"call", "getVersion"}}));
  auto reply = host.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["response"]["platform"], "linux");
  EXPECT_EQ((*reply)["response"]["version"], "10.0.2.0");
  EXPECT_EQ(host.CloseAndWait(), 0);
  // rfind with position 0 can match only at the very start, so the banner must come first while
  // further lines may follow it.
  EXPECT_EQ(host.Stderr().rfind("Orbelin plugin 10.0.2.0 (linux)\n", 0), 0u) << host.Stderr();
}

TEST_F(HostTest, SelfTestListsTheReaderAndOpensIt) {
  Make(ReaderWithIds());
  Make(Keyboard());
  HostProcess host;
  ASSERT_TRUE(host.Start({"--self-test"}));
  EXPECT_EQ(host.Wait(), 0);
  std::string report = host.Stdout();
  // The two reader lines form one string and so must stand next to each other in this order. The
  // reader's two collections and the keyboard's one make hid_devices=3, of which two belong to the
  // reader.
  for (const char* line :
       {"platform=linux\n", "hid_init=OK\n",
        "reader=0acd:3820 if=-1 usage=ff00:0001 keyboard=0\n"
        "reader=0acd:3820 if=-1 usage=0001:0006 keyboard=1\n",
        "hid_devices=3\n", "reader_collections=2\n", "reader_open=OK\n", "selftest=OK\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "in:\n" << report;
}

TEST_F(HostTest, PageSessionWithAReader) {
  UhidDevice& reader = Make(ReaderWithIds());
  HostProcess host;
  ASSERT_TRUE(host.Start());

  ASSERT_TRUE(host.Send({{"call", "getDevices"}}));
  auto devices = host.Receive();
  ASSERT_TRUE(devices.has_value());
  json reader_entry = {{"manufacturerName", ""},
                       {"productId", "14368"},
                       {"productName", "Orbelin Devices Augusta"},
                       {"vendorId", "2765"}};
  EXPECT_EQ((*devices)["response"], json::array({reader_entry, reader_entry}));

  ASSERT_TRUE(host.Send({{"call", "open"}}));
  auto opened = host.Receive();
  ASSERT_TRUE(opened.has_value()) << host.Stderr();
  EXPECT_EQ(*opened,
            json({{"call", "open"},
                  {"response",
                   {{"productId", "14368"}, {"success", "Device Open"}, {"vendorId", "2765"}}}}));
  EXPECT_EQ(hid_open_path(reader.path(0).c_str()), nullptr) << "the host holds the collection";

  ASSERT_TRUE(host.Send({{"call", "write"}, {"data", {1, 2, 3}}}));
  auto sent = host.Receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)["response"], json({{"success", "Sent"}}));
  std::vector<UhidReport> outputs = reader.WaitForOutputs(1);
  ASSERT_EQ(outputs.size(), 1u);
  std::vector<uint8_t> expected(64, 0);
  expected[0] = 1, expected[1] = 2, expected[2] = 3;
  EXPECT_EQ(outputs[0].data, expected);

  std::vector<uint8_t> input = Report(1, 0xF0);
  ASSERT_TRUE(reader.SendInput(input));
  auto received = host.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ((*received)["call"], "receive");
  EXPECT_EQ(BytesOf((*received)["response"]), input);

  // Unplugged: the removal wakes the host, which closes the reader by itself; a write is then
  // not answered, and an open finds no reader.
  reader.Destroy();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.Stderr().find("hid_read: Unable to read(), closing...\n") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the removal never woke the host";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // stderr has no event to wait on
  }
  ASSERT_TRUE(host.Send({{"call", "write"}, {"data", {1}}}));
  ASSERT_TRUE(host.Send({{"call", "open"}}));
  auto next = host.Receive();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, json({{"call", "open"}, {"response", {{"error", "Unable to open device"}}}}));
  EXPECT_EQ(host.CloseAndWait(), 0);
}

// The host confines itself at start-up (Landlock where the kernel has it, then seccomp), and a
// reader plugged in after that still opens: its node appears in /dev, which stays open to it.
TEST_F(HostTest, ReaderPluggedInAfterStartUpOpensWhileConfined) {
  HostProcess host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.Send({{"call", "getDevices"}}));
  auto before = host.Receive();
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE((*before)["response"].empty()) << *before;
  const std::string log = host.Stderr();
  ASSERT_NE(log.find("Confinement: seccomp allows "), std::string::npos) << log;
  const size_t landlock = log.find("Confinement: Landlock ABI ");
  ASSERT_NE(landlock, std::string::npos) << "the guest's kernel has Landlock: " << log;
  // Into the guest's console, so its log says which ABI was in force.
  printf("guest host: %s\n", log.substr(landlock, log.find('\n', landlock) - landlock).c_str());

  UhidDevice& reader = Make(ReaderWithIds());
  ASSERT_TRUE(host.Send({{"call", "open"}}));
  auto opened = host.Receive();
  ASSERT_TRUE(opened.has_value()) << host.Stderr();
  EXPECT_EQ((*opened)["response"]["success"], "Device Open") << host.Stderr();
  ASSERT_TRUE(host.Send({{"call", "write"}, {"data", {4, 5}}}));
  auto sent = host.Receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)["response"], json({{"success", "Sent"}}));
  EXPECT_EQ(reader.WaitForOutputs(1).size(), 1u);
  std::vector<uint8_t> input = Report(1, 0x0C);
  ASSERT_TRUE(reader.SendInput(input));
  auto received = host.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(BytesOf((*received)["response"]), input);
  EXPECT_EQ(host.CloseAndWait(), 0);
  EXPECT_EQ(host.Stderr().find(" refused, ending"), std::string::npos) << host.Stderr();
}

}  // namespace

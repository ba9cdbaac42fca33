// The data-interface choice seen through the built host's "open" call: which collection the
// host holds open on the bus, and the lines it writes on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "host_test.h"

namespace harness {
namespace {

const std::string kUnit = "IOService:/orbelin-sim/usb@5/IOUSBHostDevice@3820/";
const std::string kKeyboard = kUnit + "IOUSBHostInterface@0/keyboard";
const std::string kKbdPath = kUnit + "IOUSBHostInterface@1/data\\KBD";
const std::string kConsumer = kUnit + "IOUSBHostInterface@2/consumer";
const std::string kData = kUnit + "IOUSBHostInterface@3/vendor";
const std::string kDataTwin = kUnit + "IOUSBHostInterface@4/vendor";

sim::Collection Augusta(const std::string& path, int usage_page, int usage) {
  return sim::make_collection(path, kVendor, kAugusta, usage_page, usage, "Augusta",
                              "Orbelin Devices", "SN1");
}

class OpenSelectionProcess : public HostTest {
 protected:
  void Plug(const std::vector<sim::Collection>& collections) {
    for (const sim::Collection& c : collections) sim::server_plug(bus->server, c);
  }

  // Starts a host, sends one "open" and returns its reply and the choice lines it logged.
  nlohmann::json Open(std::vector<std::string>* choice_lines) {
    host_ = Start();
    EXPECT_NE(host_, nullptr);
    if (host_ == nullptr) return nullptr;
    EXPECT_TRUE(WriteJson(*host_, {{"call", "open"}}));
    std::optional<std::string> reply = ReadFrame(*host_);
    EXPECT_TRUE(reply.has_value()) << Stderr(*host_);
    if (!reply) return nullptr;
    // The choice lines come before the reply's own, which may not have been collected yet.
    EXPECT_TRUE(WaitForReplyLogged(*host_, *reply)) << Stderr(*host_);
    *choice_lines = LinesStartingWith(Stderr(*host_), "  ");
    return nlohmann::json::parse(*reply);
  }

  void TearDown() override {
    if (host_ != nullptr) {
      CloseStdin(*host_);
      std::optional<int> status = WaitExit(*host_);
      EXPECT_TRUE(status && ExitCode(*status) == 0) << Stderr(*host_);
      host_.reset();
    }
  }

  std::unique_ptr<Host> host_;
};

const nlohmann::json kOpened = {
    {"call", "open"},
    {"response", {{"success", "Device Open"}, {"vendorId", "2765"}, {"productId", "14368"}}}};

const nlohmann::json kNotOpened = {{"call", "open"},
                                   {"response", {{"error", "Unable to open device"}}}};

// The path at the end of a skip or candidate line.
std::string PathOf(const std::string& line) {
  return line.substr(line.find(" path=") + 6);
}

TEST_F(OpenSelectionProcess, KeyboardsAreSkippedAndTheVendorPageWins) {
  Plug({Augusta(kKeyboard, 0x0001, 0x0006), Augusta(kKbdPath, 0xFF00, 0x0001),
        Augusta(kConsumer, 0x000C, 0x0001), Augusta(kData, 0xFF00, 0x0001)});
  std::vector<std::string> lines;
  EXPECT_EQ(Open(&lines), kOpened);
  ASSERT_EQ(lines.size(), 4u) << Stderr(*host_);
  for (const std::string& line : lines) {
    const std::string path = PathOf(line);
    if (path == kKeyboard) {
      EXPECT_EQ(line, "  skip keyboard collection if=-1 usage=0001:0006 path=" + kKeyboard);
    } else if (path == kKbdPath) {
      EXPECT_EQ(line, "  skip keyboard collection if=-1 usage=ff00:0001 path=" + kKbdPath);
    } else if (path == kConsumer) {
      EXPECT_EQ(line, "  candidate if=-1 usage=000c:0001 score=0 path=" + kConsumer);
    } else {
      EXPECT_EQ(line, "  candidate if=-1 usage=ff00:0001 score=2 path=" + kData);
    }
  }
  EXPECT_TRUE(sim::server_wait_open(bus->server, kData, true, kTimeoutMs));
  for (const std::string& other : {kKeyboard, kKbdPath, kConsumer}) {
    EXPECT_FALSE(sim::server_is_open(bus->server, other)) << other;
  }
}

TEST_F(OpenSelectionProcess, FirstOfEqualScoresIsOpened) {
  Plug({Augusta(kData, 0xFF00, 0x0001), Augusta(kDataTwin, 0xFF00, 0x0002)});
  std::vector<std::string> lines;
  EXPECT_EQ(Open(&lines), kOpened);
  ASSERT_EQ(lines.size(), 2u) << Stderr(*host_);
  EXPECT_NE(lines[0].find(" score=2 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" score=2 "), std::string::npos) << lines[1];
  // The enumeration order is the platform's: the first candidate line names the first entry.
  EXPECT_TRUE(sim::server_wait_open(bus->server, PathOf(lines[0]), true, kTimeoutMs));
  EXPECT_FALSE(sim::server_is_open(bus->server, PathOf(lines[1])));
}

TEST_F(OpenSelectionProcess, RefusedChoiceHasNoFallback) {
  Plug({Augusta(kConsumer, 0x000C, 0x0001), Augusta(kData, 0xFF00, 0x0001)});
  sim::server_refuse_open(bus->server, kData, true);
  std::vector<std::string> lines;
  EXPECT_EQ(Open(&lines), kNotOpened);
  EXPECT_EQ(Count(Stderr(*host_), "  hid_open_path failed for " + kData + "\n"), 1u);
  EXPECT_EQ(Count(Stderr(*host_), "hid_open_path failed"), 1u);
  EXPECT_EQ(Count(Stderr(*host_), "unable to open Augusta (0x0acd:0x3820)\n"), 1u);
  EXPECT_FALSE(sim::server_is_open(bus->server, kConsumer));
  EXPECT_EQ(lines.size(), 3u) << Stderr(*host_);  // two candidates and the failure
}

}  // namespace
}  // namespace harness

// What the Wine guest's tests share: the readers of the Linux guest test made through /dev/uhid,
// the Windows host started under Wine as a browser starts it, its log with the console's line
// ends taken out, and the look at its wake-up semaphore through the Windows probe. Every host
// a test starts is ended by the test, and each ending is checked to leave no semaphore.
#ifndef ORBELIN_TESTS_WINDOWS_GUEST_WINE_FIXTURE_H
#define ORBELIN_TESTS_WINDOWS_GUEST_WINE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "guest_readers.h"
#include "host_process.h"
#include "tests/linux/descriptors.h"
#include "uhid_device.h"

// Wine 8 presents only the first top-level collection of a device (ReaderWithIds' keyboard is
// not listed); Windows presents each.

// The reader's keyboard as a device of its own with the reader's ids, as a composite reader's
// keyboard interface appears: how Wine comes to list a keyboard collection of a reader.
inline UhidSpec ReaderKeyboard() {
  return {"Orbelin Devices Augusta",  "SN-A", 0x03, kReaderVendor, kAugusta,
          test_descriptors::kKeyboard};
}
inline UhidSpec Keyboard() {
  return {"Plain Keyboard", "KB-1", 0x03, 0x0F1E, 0x0C1C, test_descriptors::kKeyboard};
}

// One host under Wine and what it said.
class WineHost {
 public:
  bool Start(const std::vector<std::string>& args = {}) { return process_.Start(args); }
  bool Send(const nlohmann::json& message) { return process_.Send(message); }
  // The reply to `message`: the next frame whose "call" is the message's, receive frames
  // before it kept for Received().
  std::optional<nlohmann::json> Call(const nlohmann::json& message);
  // The next "receive" frame's bytes, within the wait; nullopt when none came.
  std::optional<std::vector<uint8_t>> Received();
  // The log, CR LF made LF.
  std::string Log();
  // Waits until the log holds `text`.
  bool WaitForLog(const std::string& text);
  // The wake-up semaphore's name from the log ("" when it never came).
  std::string SemaphoreName();
  HostProcess& process() { return process_; }

 private:
  std::optional<nlohmann::json> Next();
  HostProcess process_;
  std::vector<nlohmann::json> pending_;  // receive frames seen while waiting for a reply
};

// Exit status of the semaphore probe: 0 when the named semaphore exists, 1 when it does not.
int ProbeSemaphore(const std::string& name);

class WineGuestTest : public testing::Test {
 protected:
  void SetUp() override;
  // Unplugs the test's devices one at a time, each waited for until Wine no longer lists it:
  // after several removals at once, Wine at times never presented the next test's devices.
  void TearDown() override;
  UhidDevice& Make(const UhidSpec& wanted);
  // Starts a host and waits for its semaphore, which must exist while it runs.
  WineHost& StartHost();
  // Closes the host's input, expects status 0 and its semaphore gone.
  void EndHost(WineHost& host);
  // A numbered report: id, then `size` - 1 bytes counting from `first`.
  static std::vector<uint8_t> Report(uint8_t id, uint8_t first, size_t size = 64);
  // Asks `host` for its device list until it holds `count` entries of the ids (0 for none).
  static bool WaitUntilListed(WineHost& host, uint32_t vendor, uint32_t product, size_t count);
  // Asks `host` to open a reader until it answers with success (a replugged reader reaches Wine
  // a moment after its hidraw node appears).
  static bool OpenWhenPresent(WineHost& host);

  std::vector<std::unique_ptr<UhidDevice>> devices_;
  std::vector<std::unique_ptr<WineHost>> hosts_;
};

#endif  // ORBELIN_TESTS_WINDOWS_GUEST_WINE_FIXTURE_H

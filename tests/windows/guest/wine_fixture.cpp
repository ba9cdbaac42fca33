/*
 * Drives a host process under Wine by JSON frames and reads its log, with uhid devices as the
 * readers it sees. A test makes devices and starts a host; requests then go out through Call,
 * which sets aside input reports that arrive first for Received to hand over later. What Wine does
 * in its own time is awaited by repeating a question until the answer fits or the wait runs out. A
 * host's semaphore name comes from its log and is probed at start and after its end.
 */
#include "wine_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

using nlohmann::json;

// In whole seconds. Text that is no number gives 0, which leaves the polling loops about one look.
std::chrono::seconds WaitLimit() {
  const char* chosen = getenv("ORBELIN_GUEST_WAIT");
  return std::chrono::seconds(chosen != nullptr ? atoi(chosen) : 10);
}

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

// A frame that failed to parse counts as none, so callers have one failure to check.
std::optional<json> WineHost::Next() {
  std::optional<json> frame = process_.Receive();
  if (frame && frame->is_discarded()) return std::nullopt;
  return frame;
}

// Replies are matched by "call" alone. Waiting for "open" through receive, receive, open keeps the
// first two in order and returns the third; frames of other calls are dropped.
std::optional<json> WineHost::Call(const json& message) {
  if (!Send(message)) return std::nullopt;
  for (;;) {
    std::optional<json> frame = Next();
    if (!frame) return std::nullopt;
    if ((*frame)["call"] == message["call"]) return frame;
    if ((*frame)["call"] == "receive") pending_.push_back(*frame);
  }
}

std::optional<std::vector<uint8_t>> WineHost::Received() {
  std::optional<json> frame;
  // Kept frames were read before anything still in the pipe, so they go first to hold the device's
  // order.
  if (!pending_.empty()) {
    frame = pending_.front();
    pending_.erase(pending_.begin());
  } else {
    frame = Next();
  }
  // A reply read here instead of a report is used up and gives nullopt.
  if (!frame || (*frame)["call"] != "receive") return std::nullopt;
  std::vector<uint8_t> bytes;
  for (const json& value : (*frame)["response"]) bytes.push_back(value.get<uint8_t>());
  return bytes;
}

std::string WineHost::Log() {
  return WithoutCarriageReturns(process_.Stderr());
}

bool WineHost::WaitForLog(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + WaitLimit();
  while (Log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // stderr has no event to wait on
  }
  return true;
}

std::string WineHost::SemaphoreName() {
  const std::string prefix = "semaphore name ";
  if (!WaitForLog(prefix)) return "";
  std::string text = Log();
  size_t start = text.find(prefix) + prefix.size();
  size_t end = text.find('\n', start);
  // The wait ends at the prefix, so the rest of the line may be absent: a name without its newline
  // gives "", not a shortened name.
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Gives -1 when the probe cannot be spawned or dies by a signal, which matches neither 0 nor 1.
int ProbeSemaphore(const std::string& name) {
  std::string wine = "/usr/lib/wine/wine64", probe = "/opt/orbelin/orbelin-semaphore-probe.exe";
  std::vector<char*> argv = {wine.data(), probe.data(), const_cast<char*>("exists"),
                             const_cast<char*>(name.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Away from the console, where Wine would draw its cursor moves.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, wine.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The host lists ids as decimal strings: 0x0F1E is compared as "3870".
size_t CountListed(const json& list, uint32_t vendor, uint32_t product) {
  size_t count = 0;
  if (!list.is_array()) return 0;
  for (const json& entry : list)
    if (entry.value("vendorId", "") == std::to_string(vendor) &&
        entry.value("productId", "") == std::to_string(product))
      ++count;
  return count;
}

// Polls `done` every quarter second within the wait.
template <typename Done>
bool Poll(Done done) {
  // The limit is checked between rounds only: `done` runs at least once, and a slow one may
  // overrun it.
  auto deadline = std::chrono::steady_clock::now() + WaitLimit();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // Wine says nothing earlier
  }
  return true;
}

}  // namespace

void WineGuestTest::SetUp() {
  if (access("/dev/uhid", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/uhid on this kernel";
}

void WineGuestTest::TearDown() {
  // Also reached after a skip in SetUp, when there is nothing to unplug.
  if (devices_.empty()) return;
  hosts_.clear();
  WineHost& host = StartHost();
  // One at a time, each waited for until Wine has let go of it.
  while (!devices_.empty()) {
    devices_.back()->Destroy();
    devices_.pop_back();
    // At most `left`, not exactly: a device Wine never listed must not hold this up. With two
    // devices the bounds are 1, then 0.
    size_t left = devices_.size();
    EXPECT_TRUE(Poll([&] {
      std::optional<json> reply = host.Call({{"call", "getDevices"}});
      if (!reply) return false;
      const json& list = (*reply)["response"];
      return CountListed(list, kReaderVendor, kAugusta) +
                 CountListed(list, kReaderVendor, kVp3350NonSred) +
                 CountListed(list, 0x0F1E, 0x0C1C) <=
             left;
    })) << "Wine still lists the test's devices";
  }
  EndHost(host);
}

// Each device gets a serial number of its own: Wine names a device's instance by its ids and
// serial, and a device made while Wine is still removing an earlier one of the same name is
// never presented.
UhidDevice& WineGuestTest::Make(const UhidSpec& wanted) {
  // Counts across all tests of the process, so "SN-A" becomes "SN-A-1", then "SN-A-2" even in
  // another test.
  static int made = 0;
  UhidSpec own = wanted;
  own.uniq += "-" + std::to_string(++made);
  // Held by pointer, so references given out earlier survive the vector's growth.
  devices_.push_back(std::make_unique<UhidDevice>());
  EXPECT_TRUE(devices_.back()->Create(own)) << own.name;
  return *devices_.back();
}

WineHost& WineGuestTest::StartHost() {
  hosts_.push_back(std::make_unique<WineHost>());
  WineHost& host = *hosts_.back();
  EXPECT_TRUE(host.Start());
  std::string name = host.SemaphoreName();
  EXPECT_NE(name, "") << host.Log();
  EXPECT_EQ(ProbeSemaphore(name), 0) << "the running host's semaphore " << name;
  return host;
}

void WineGuestTest::EndHost(WineHost& host) {
  // Taken before the close, for the probe that follows it.
  std::string name = host.SemaphoreName();
  EXPECT_EQ(host.process().CloseAndWait(), 0) << host.Log();
  EXPECT_EQ(ProbeSemaphore(name), 1) << "left behind: " << name;
}

// Needs `size` of at least 1. Values wrap past 255: Report(0xF0, 0xF1) reaches 0xFF at index 15
// and 0 at 16.
std::vector<uint8_t> WineGuestTest::Report(uint8_t id, uint8_t first, size_t size) {
  std::vector<uint8_t> report(size);
  report[0] = id;
  for (size_t i = 1; i < size; ++i) report[i] = static_cast<uint8_t>(first + i - 1);
  return report;
}

bool WineGuestTest::WaitUntilListed(WineHost& host, uint32_t vendor, uint32_t product,
                                    size_t count) {
  return Poll([&] {
    std::optional<json> reply = host.Call({{"call", "getDevices"}});
    // No reply is no match, even for a `count` of 0.
    return reply && CountListed((*reply)["response"], vendor, product) == count;
  });
}

// On true the reader is left open in `host`, ready for reports.
bool WineGuestTest::OpenWhenPresent(WineHost& host) {
  return Poll([&] {
    std::optional<json> reply = host.Call({{"call", "open"}});
    return reply && (*reply)["response"].contains("success");
  });
}

/*
 * Drives a running host through a fault and checks what it leaves behind. A pump thread sends
 * numbered reports through the simulated bus while the test thread exchanges frames with the host.
 * The helpers that wait for one reply read past whatever else the host sends, because reports can
 * arrive between a request and its answer. A pump must be stopped before the bus server goes away,
 * since its thread keeps calling that server.
 */
#include "fault_test.h"

#include <chrono>
#include <utility>

namespace harness {

namespace {

// A steady flow, not a flood: the host's queue drops reports only when 32 wait, and the tests
// here are about faults, not about that cap (tests/soak covers it).
constexpr auto kPumpPause = std::chrono::microseconds(200);
constexpr auto kPumpLongest = std::chrono::seconds(60);

}  // namespace

ReportPump::ReportPump(sim::BusServer* server, std::string path, size_t limit,
                       std::vector<uint8_t> fill)
    : server_(server), path_(std::move(path)), limit_(limit), fill_(std::move(fill)) {
  // Run writes the report number into bytes 0 and 1, so even an empty fill grows to two bytes.
  fill_.resize(std::max<size_t>(fill_.size(), 2));
  thread_ = std::thread(&ReportPump::Run, this);
}

ReportPump::~ReportPump() {
  Stop();
}

void ReportPump::Stop() {
  stop_.store(true);
  // Once joined, the thread is no longer joinable, so the destructor can call this again after an
  // explicit Stop.
  if (thread_.joinable()) thread_.join();
}

void ReportPump::Run() {
  auto end = std::chrono::steady_clock::now() + kPumpLongest;
  std::vector<uint8_t> report = fill_;
  // The index advances only when a send is accepted, so refused sends use up time but neither
  // numbers nor the limit.
  for (size_t i = 0; i < limit_ && !stop_.load() && std::chrono::steady_clock::now() < end;) {
    report[0] = static_cast<uint8_t>(i);
    report[1] = static_cast<uint8_t>(i >> 8);
    // Not sent while nobody holds the reader (closed, unplugged): the number is kept for later.
    if (sim::server_send_input(server_, path_, report)) sent_.store(++i);
    std::this_thread::sleep_for(kPumpPause);
  }
}

long ReportNumber(const nlohmann::json& frame) {
  if (!frame.is_object() || frame.value("call", "") != "receive") return -1;
  const nlohmann::json& bytes = frame["response"];
  if (!bytes.is_array() || bytes.size() < 2) return -1;
  // Undoes the pump's split: report 300 is sent as 44 and 1, and 44 | (1 << 8) gives 300. Two
  // bytes hold no more, so report 65536 reads as 0 again.
  return bytes[0].get<long>() | (bytes[1].get<long>() << 8);
}

std::unique_ptr<Host> FaultTest::StartWithReader(std::string* semaphore_name, HostOptions options) {
  PlugReader(*bus, kAugusta);
  auto host = Start(std::move(options));
  if (host == nullptr) return nullptr;
  *semaphore_name = SemaphoreName(*host);
  OpenReader(*host, kAugusta);
  return host;
}

void FaultTest::ExpectAnswering(Host& host) {
  ASSERT_TRUE(WriteFrame(host, kGetVersion));
  for (;;) {
    std::optional<std::string> frame = ReadFrame(host);
    ASSERT_TRUE(frame) << "no reply to getVersion\n" << Stderr(host);
    if (*frame == kVersionReply) return;
  }
}

void FaultTest::ExpectNothingLeft(Host& host, const std::string& semaphore_name) {
  ASSERT_TRUE(host.status) << "the host is still running";
  EXPECT_NE(semaphore_name, "");
  EXPECT_FALSE(SemaphoreExists(semaphore_name)) << semaphore_name << " left in the system";
  if (bus->server == nullptr) return;  // the bus itself went away
  for (const sim::Collection& collection : sim::server_collections(bus->server)) {
    EXPECT_TRUE(sim::server_wait_open(bus->server, *collection.path, false, kTimeoutMs))
        << *collection.path << " still held";
  }
  EXPECT_TRUE(sim::server_wait_clients(bus->server, 0, kTimeoutMs)) << "bus connection left open";
}

std::vector<nlohmann::json> FaultTest::FramesBeforeDeviceList(Host& host) {
  std::vector<nlohmann::json> frames;
  EXPECT_TRUE(WriteJson(host, {{"call", "getDevices"}}));
  for (;;) {
    std::optional<nlohmann::json> frame = ReadJson(host);
    if (!frame) {
      ADD_FAILURE() << "no reply to getDevices\n" << Stderr(host);
      return {};
    }
    if (frame->value("call", "") == "getDevices") return frames;
    frames.push_back(std::move(*frame));
  }
}

bool FaultTest::OpenOnceSeen(Host& host) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (!WriteFrame(host, kOpenRequest)) return false;
    // Reads up to this attempt's own reply before asking again, so no refusal is left over to be
    // taken for the next attempt's.
    for (;;) {
      std::optional<std::string> frame = ReadFrame(host);
      if (!frame) return false;
      if (*frame == OpenedReply(kAugusta)) return true;
      if (*frame == kOpenFailedReply) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no event tells us it is there
  }
  return false;
}

size_t ReaderCloses(Host& host) {
  return Count(Stderr(host), kReaderClosed);
}

bool FaultTest::NudgeUntilReaderClosed(Host& host, size_t closes) {
  // The getVersion replies stay unread here, so a caller must skip them when it next reads frames.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!WriteFrame(host, kGetVersion)) return false;
    if (WaitForStderr(host, kReaderClosed, closes, 20)) return true;
  }
  return WaitForStderr(host, kReaderClosed, closes);
}

}  // namespace harness

/*
 * Plugs one simulated reader into a fresh bus, starts a host against it and drives that host with
 * a repeating series of requests whose replies are known beforehand. The fixture's steps build on
 * each other: StartHost needs the bus from SetUp, and FinishHost the host from StartHost.
 * RunMixedCalls gets its requests from MixedCall, queues the replies due and compares each
 * incoming frame with the front of the queue, so it relies on replies coming in request order.
 */
#include "soak_test.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace soak {

size_t RunSize() {
  const char* text = getenv("ORBELIN_SOAK_SIZE");
  // atol gives 0 for text that is no number, so "abc", "0" and negative values all fall back to
  // the default.
  if (text != nullptr && atol(text) > 0) return static_cast<size_t>(atol(text));
  return ORBELIN_SOAK_DEFAULT_SIZE;
}

void SoakTest::SetUp() {
  sim::reset();
  bus = harness::StartBus();
  ASSERT_NE(bus, nullptr);
  data_path = harness::PlugReader(*bus, harness::kAugusta);
}

void SoakTest::TearDown() {
  host.reset();  // before the bus it talks to
  bus.reset();
}

void SoakTest::StartHost(std::vector<std::string> command, std::vector<std::string> counted) {
  if (command.empty()) command = {harness::HostProgram()};
  // Prefixes must be registered before the host starts, because unregistered ones are never
  // counted.
  counted.insert(counted.end(), {kCycle, kForwarded, "hid_read returned 0"});
  host = Start(command, bus->socket, counted);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(Send(*host, harness::Frame(harness::kOpenRequest)));
  std::optional<std::string> reply = NextFrame(*host, kTimeoutMs);
  // An empty optional equals no string, so a timeout fails here too.
  ASSERT_EQ(reply, harness::OpenedReply(harness::kAugusta)) << StderrTail(*host);
}

void SoakTest::FinishHost() {
  std::optional<int> status = Finish(*host, kTimeoutMs);
  ASSERT_TRUE(status) << "the host did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << StderrTail(*host);
  // Must follow Finish, which joins the stderr thread; before that the count could still grow.
  EXPECT_EQ(SanitizerReports(*host), 0u) << StderrTail(*host);
  // Without this check the next one would prove nothing: SemaphoreExists is also false when no
  // name was seen.
  EXPECT_NE(SemaphoreName(*host), "");
  EXPECT_FALSE(SemaphoreExists(*host)) << SemaphoreName(*host) << " left in /dev/shm";
}

// Repeats every 20 calls: remainders 0 to 5 ask for the version, 6 to 10 write valid data, and the
// rest mix malformed requests with rarer ones.
Call MixedCall(size_t i) {
  using harness::kVersionReply;
  using harness::WriteReply;
  const std::string sent = WriteReply("success", "Sent");
  std::string byte = std::to_string(i & 0xFF);
  switch (i % 20) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return {R"({"call":"write","data":[)" + byte + "," + std::to_string(i % 7) + ",3]}", sent};
    case 11: {
      // One "0" plus 64 more elements makes 65, which must be refused as too large.
      std::string data = "0";
      for (int k = 0; k < 64; ++k) data += "," + byte;
      return {R"({"call":"write","data":[)" + data + "]}",
              WriteReply("error", "Data too large to write")};
    }
    case 12:
      return {R"({"call":"write","data":"x"})", WriteReply("error", "Data is not array string")};
    case 13:
      return {harness::kOpenRequest, harness::OpenedReply(harness::kAugusta)};
    case 14:
      return {R"({"call":"getversion"})", ""};
    case 15:
      return {R"({"call":)", ""};
    case 16:
      return {"[1,2,3]", ""};
    case 17:
      return {R"({"call":"write","data":[1,"x"]})",
              WriteReply("error", "Data element is not a number")};
    case 18:
      return {R"({"call":"getVersion","arguments":{"n":)" + byte + "}}", kVersionReply};
    case 19:
      // A marker, not the literal reply: RunMixedCalls checks such replies by shape. It comes up
      // at 19, 1019, 2019 and so on.
      if (i % 1000 == 19) return {R"({"call":"getDevices"})", "getDevices"};
      return {harness::kGetVersion, kVersionReply};
    default:
      return {harness::kGetVersion, kVersionReply};
  }
}

void RunMixedCalls(StreamedHost& host, size_t count, size_t window,
                   const std::function<void(size_t)>& sample) {
  std::deque<std::string> expected;
  // At least 1, or the modulo below would divide by zero for fewer than ten calls.
  size_t sent = 0, tenth = std::max<size_t>(count / 10, 1);
  // An ASSERT leaves only this lambda, so each call is followed by a HasFatalFailure check.
  auto check_one = [&]() {
    std::optional<std::string> frame = NextFrame(host, kTimeoutMs);
    ASSERT_TRUE(frame) << "no reply; " << expected.size() << " due\n" << StderrTail(host);
    if (expected.front() == "getDevices") {
      nlohmann::json reply = nlohmann::json::parse(*frame);
      ASSERT_EQ(reply["call"], "getDevices") << *frame;
      ASSERT_EQ(reply["response"].size(), 2u) << *frame;
    } else {
      ASSERT_EQ(*frame, expected.front());
    }
    expected.pop_front();
  };
  while (sent < count) {
    std::string batch;
    // Only calls that get a reply fill the window, which must be at least 1 for anything to be
    // sent. The limit keeps unread replies from filling the stdout pipe and blocking the host.
    while (expected.size() < window && sent < count) {
      Call call = MixedCall(sent++);
      batch += harness::Frame(call.frame);
      if (!call.reply.empty()) expected.push_back(call.reply);
      if (sent % tenth == 0) break;  // a sample point: let the replies catch up first
    }
    ASSERT_TRUE(Send(host, batch));
    if (sent % tenth == 0) {
      while (!expected.empty()) {
        check_one();
        if (::testing::Test::HasFatalFailure()) return;
      }
      sample(sent);
    } else if (!expected.empty()) {
      check_one();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Collects what followed the last sample: 3005 calls are sampled up to 3000, and the last five
  // are checked here.
  while (!expected.empty()) {
    check_one();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace soak

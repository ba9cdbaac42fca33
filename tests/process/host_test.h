// A fixture for process tests: each test gets a fresh bus and starts hosts pointed at it.
// Declare hosts inside the test, so they end before the fixture stops the bus.
#ifndef ORBELIN_TESTS_PROCESS_HOST_TEST_H
#define ORBELIN_TESTS_PROCESS_HOST_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "bus/bus.h"
#include "harness.h"

namespace harness {

// The platform name of the host under test.
#ifndef ORBELIN_HOST_PLATFORM
#define ORBELIN_HOST_PLATFORM "macos"
#endif
inline const std::string kPlatform = ORBELIN_HOST_PLATFORM;

// How the host ends a line it prints for a person (--version): CR LF on a Windows console.
#ifndef ORBELIN_CONSOLE_LINE_END
#define ORBELIN_CONSOLE_LINE_END "\n"
#endif
inline const std::string kConsoleLineEnd = ORBELIN_CONSOLE_LINE_END;

// The exact reply to {"call":"getVersion"}.
inline const std::string kVersionReply =
    R"({"call":"getVersion","response":{"build":0,"major":10,"minor":0,"patch":2,)"
    R"("platform":")" +
    kPlatform + R"(","version":"10.0.2.0"}})";
inline const std::string kGetVersion = R"({"call":"getVersion"})";

// The worker's own lines on stderr, in order: the main thread's lines interleave with them at
// no fixed place, so cycle checks look at these alone.
inline std::vector<std::string> WorkerLines(const std::string& text) {
  static const char* const kPrefixes[] = {"Finished waiting",
                                          "Wait -- ",
                                          "USB Event",
                                          "hid_read",
                                          "JSON Message (OBJ1): ",
                                          "CALL present",
                                          "Outputting JSON ",
                                          "Sending read receive ",
                                          "EXIT Called",
                                          "open() called",
                                          "opened ",
                                          "unable to open ",
                                          "Unknown ",
                                          "write() called",
                                          "Unable to write",
                                          "getDevices() called"};
  std::vector<std::string> lines;
  for (const std::string& line : LinesStartingWith(text, "")) {
    for (const char* prefix : kPrefixes) {
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

// The worker lines that follow the first line equal to `line` within its cycle: up to the next
// cycle's "Finished waiting <result>!" line or the end. Nothing when `line` is not there.
inline std::vector<std::string> RestOfCycle(const std::vector<std::string>& lines,
                                            const std::string& line) {
  auto at = std::find(lines.begin(), lines.end(), line);
  if (at == lines.end()) return {"<" + line + " not found>"};
  std::vector<std::string> rest;
  for (++at; at != lines.end() && at->rfind("Finished waiting ", 0) != 0; ++at) rest.push_back(*at);
  return rest;
}

// The log line of a reply that hides nothing.
inline std::string OutputLine(const std::string& body) {
  return "Outputting JSON " + body + " of size " + std::to_string(body.size());
}

// Waits until the reply `body` is logged: stderr and stdout are collected apart, so a frame can
// be read before the worker's lines written ahead of it have arrived.
inline bool WaitForReplyLogged(Host& host, const std::string& body, size_t count = 1) {
  return WaitForStderr(host, OutputLine(body) + "\n", count);
}

// The lines of slot 1 when the reader has no report waiting.
inline const std::vector<std::string> kIdlePoll = {
    "Finished waiting!", "Wait -- USB Event!", "USB Event res=0!", "hid_read returned 0 (waiting)",
    "hid_read: returned 0"};

inline const std::string kOpenRequest = R"({"call":"open"})";
inline std::string OpenedReply(uint16_t product_id) {
  return R"({"call":"open","response":{"productId":")" + std::to_string(product_id) +
         R"(","success":"Device Open","vendorId":"2765"}})";
}
inline const std::string kOpenFailedReply =
    R"({"call":"open","response":{"error":"Unable to open device"}})";
inline std::string WriteReply(const std::string& member, const std::string& text) {
  return R"({"call":"write","response":{")" + member + R"(":")" + text + R"("}})";
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports_before = SanitizerReports();
    sim::reset();
    bus = StartBus();
    ASSERT_NE(bus, nullptr) << "cannot start the bus server";
  }

  // A host on this test's bus (unless the options name another socket).
  std::unique_ptr<Host> Start(HostOptions options = {}) {
    if (options.bus_socket.empty()) options.bus_socket = bus->socket;
    return StartHost(options);
  }

  // Opens the plugged reader of `product_id` and waits until the open's own cycle has polled
  // it, so the next cycle is the test's.
  void OpenReader(Host& host, uint16_t product_id) {
    size_t polls = Count(Stderr(host), "hid_read: returned ");
    ASSERT_TRUE(WriteFrame(host, kOpenRequest));
    ASSERT_EQ(ReadFrame(host), OpenedReply(product_id));
    ASSERT_TRUE(WaitForStderr(host, "hid_read: returned ", polls + 1));
  }

  // Hosts are the test's locals, so they have all ended here.
  void TearDown() override { EXPECT_EQ(SanitizerReports(), reports_before) << "see stderr"; }

  std::unique_ptr<Bus> bus;
  int reports_before = 0;
};

// The host still answers a page, then ends cleanly when its input ends, as a browser ends it.
inline void ExpectServesThenEndsCleanly(Host& host) {
  ASSERT_TRUE(WriteFrame(host, kGetVersion));
  EXPECT_EQ(ReadFrame(host), kVersionReply);
  CloseStdin(host);
  std::optional<int> status = WaitExit(host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0) << Stderr(host);
}

// A folder of the test's own under /tmp, neither the host's nor any other test's, removed with
// what it holds; `path` is empty when it could not be made.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/orbelin-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << path;
  }
};

}  // namespace harness

#endif  // ORBELIN_TESTS_PROCESS_HOST_TEST_H

// The fault tests' fixture: a fresh bus per test (HostTest), reports that keep flowing while a
// fault happens, and the checks that a host has left nothing behind.
#ifndef ORBELIN_TESTS_FAULTS_FAULT_TEST_H
#define ORBELIN_TESTS_FAULTS_FAULT_TEST_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

namespace harness {

// Sends numbered input reports to the collection at `path` from a thread of its own until it is
// stopped, `limit` reports have gone, or a minute has passed. Report i carries i in its first
// two bytes (little-endian); the rest is `fill`.
class ReportPump {
 public:
  ReportPump(sim::BusServer* server, std::string path, size_t limit = 100000,
             std::vector<uint8_t> fill = std::vector<uint8_t>(62, 0xA5));
  ~ReportPump();  // stops and joins
  void Stop();
  size_t Sent() const { return sent_.load(); }

 private:
  void Run();
  sim::BusServer* server_;
  std::string path_;
  size_t limit_;
  std::vector<uint8_t> fill_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// The worker's line for a poll that found the reader gone, and how often a host has written it.
inline const std::string kReaderClosed = "hid_read: Unable to read(), closing...\n";
size_t ReaderCloses(Host& host);

// The number a pumped report carries; -1 for a frame that is no "receive" of one.
long ReportNumber(const nlohmann::json& frame);

class FaultTest : public HostTest {
 protected:
  // A running host that has opened the Augusta plugged on this test's bus.
  std::unique_ptr<Host> StartWithReader(std::string* semaphore_name, HostOptions options = {});

  // getVersion gets its reply: the host still answers. Frames before the reply (reports, late
  // replies) are skipped.
  void ExpectAnswering(Host& host);

  // The host has ended with `status` ... and left nothing: its semaphore name is removed, no
  // collection is held open on the bus, and its bus connection is closed.
  void ExpectNothingLeft(Host& host, const std::string& semaphore_name);

  // Sends getDevices and returns the frames that came before its reply: a barrier behind
  // whatever the host still had to send. An empty list and a failure when the reply is missing.
  std::vector<nlohmann::json> FramesBeforeDeviceList(Host& host);

  // Sends "open" until it succeeds: a reader just plugged reaches the host's mirror of the bus a
  // moment after the server has it. Frames other than open replies are skipped. False when it
  // never opens.
  bool OpenOnceSeen(Host& host);

  // Sends getVersion until the worker has noticed, `closes` times in all, that the reader is gone
  // (a poll that failed), or the wait runs out.
  bool NudgeUntilReaderClosed(Host& host, size_t closes = 1);
};

}  // namespace harness

#endif  // ORBELIN_TESTS_FAULTS_FAULT_TEST_H

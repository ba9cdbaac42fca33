// A virtual HID device made through /dev/uhid, as the kernel's HID stack sees a real one: the
// kernel parses its descriptor, binds hid-generic and makes its hidraw node. A thread of the
// device answers the kernel's requests (feature reports) and records what the host side sent
// (output reports, feature writes, opens and closes) for the test to wait on.
#ifndef ORBELIN_TESTS_LINUX_GUEST_UHID_DEVICE_H
#define ORBELIN_TESTS_LINUX_GUEST_UHID_DEVICE_H

#include <pthread.h>
#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct UhidSpec {
  std::string name;     // HID_NAME: the product string off USB
  std::string uniq;     // HID_UNIQ: the serial number; "" for none
  uint16_t bus = 0x03;  // BUS_USB, as a reader would claim
  uint32_t vendor = 0;
  uint32_t product = 0;
  std::vector<uint8_t> descriptor;
};

struct UhidReport {
  uint8_t number = 0;  // report id the kernel asked for or set (0 for output reports)
  uint8_t type = 0;    // UHID_FEATURE_REPORT, UHID_OUTPUT_REPORT or UHID_INPUT_REPORT
  std::vector<uint8_t> data;
};

class UhidDevice {
 public:
  UhidDevice() = default;
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;
  ~UhidDevice();

  // Makes the device and waits for its hidraw node. False when either fails.
  bool Create(const UhidSpec& wanted);
  // The hidraw node, "/dev/hidrawN"; "" before Create succeeded.
  const std::string& node() const { return node_; }
  // Path of the node's collection `index` as the backend spells it.
  std::string path(int index) const { return node_ + "#" + std::to_string(index); }

  // One input report, as the device would send it (report id first when numbered).
  bool SendInput(const std::vector<uint8_t>& report);
  // Unplugs the device: its hidraw node goes away. Safe to call twice.
  void Destroy();

  // Answer for the kernel's next GET_REPORT requests of report `number`; err != 0 fails them.
  void AnswerGetReport(uint8_t number, const std::vector<uint8_t>& data, uint16_t err = 0);

  // Each waits up to ten seconds for the count and returns what was seen so far.
  std::vector<UhidReport> WaitForOutputs(size_t count);
  std::vector<UhidReport> WaitForSetReports(size_t count);
  std::vector<UhidReport> WaitForGetReports(size_t count);
  // Waits until the hidraw node is open `count` times (UHID_OPEN minus UHID_CLOSE).
  bool WaitForOpenCount(int count);
  // Types of every event the kernel sent, for failure messages.
  std::string EventLog();

 private:
  void EventLoop();
  void HandleEvent(const struct uhid_event& event);
  bool Write(const struct uhid_event& event);
  std::vector<UhidReport> WaitFor(const std::vector<UhidReport>& list, size_t count);

  int fd_ = -1;
  int stop_fd_ = -1;
  std::string node_;
  std::string phys_;
  bool destroyed_ = false;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UhidReport> outputs_, set_reports_, get_reports_;
  std::map<uint8_t, std::pair<std::vector<uint8_t>, uint16_t>> answers_;
  int open_count_ = 0;
  std::string event_log_;
};

#endif  // ORBELIN_TESTS_LINUX_GUEST_UHID_DEVICE_H

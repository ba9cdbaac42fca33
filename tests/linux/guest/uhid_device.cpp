/*
 * Plays a HID device over one /dev/uhid descriptor, written from both the caller's thread and the
 * device's own event thread. Create registers the device, starts that thread and then polls sysfs
 * until the hidraw node shows up. The event thread alone reads the descriptor; it answers requests
 * and records events under mutex_, then signals changed_, on which the waiting calls sleep.
 * Destroy only unplugs the device: the thread runs on until the destructor writes to the eventfd,
 * joins it and closes both descriptors.
 */
#include "uhid_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

// Upper bound for the node to appear and for a recorded event to arrive. Waits end as soon as
// their condition holds, so only a failing one takes this long.
constexpr auto kWait = std::chrono::seconds(10);

// A file that can't be opened reads as "", so a node that vanishes during FindNode's scan is
// simply no match.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The hidraw node whose HID device has `phys`, or "".
std::string FindNode(const std::string& phys) {
  std::string found;
  DIR* dir = opendir("/sys/class/hidraw");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "hidraw", 6) != 0) continue;
    std::string uevent =
        ReadFile(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
    // The newline makes the match exact: without it orbelin-test/50/1 would also match the line of
    // orbelin-test/50/12.
    if (uevent.find("HID_PHYS=" + phys + "\n") != std::string::npos)
      found = std::string("/dev/") + entry->d_name;
  }
  closedir(dir);
  return found;
}

// Cuts the text to size - 1 bytes; the zero fill supplies the terminator and clears the rest of
// the field.
void CopyText(uint8_t* field, size_t size, const std::string& text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

UhidDevice::~UhidDevice() {
  Destroy();
  // Joinable only if Create got as far as starting the thread. The join has to come before the
  // closes, since the thread polls both descriptors.
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) perror("uhid stop");
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (fd_ >= 0) close(fd_);
}

bool UhidDevice::Create(const UhidSpec& wanted) {
  static std::atomic<int> serial{0};
  // Process id plus a counter gives each device its own phys, the key by which FindNode tells its
  // node from others.
  phys_ = "orbelin-test/" + std::to_string(getpid()) + "/" + std::to_string(++serial);
  fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // The size check bounds the memcpy into rd_data below. Descriptors opened before a failure stay
  // open until the destructor.
  if (fd_ < 0 || stop_fd_ < 0 || wanted.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) return false;
  uhid_event event;
  memset(&event, 0, sizeof event);
  event.type = UHID_CREATE2;
  CopyText(event.u.create2.name, sizeof event.u.create2.name, wanted.name);
  CopyText(event.u.create2.phys, sizeof event.u.create2.phys, phys_);
  CopyText(event.u.create2.uniq, sizeof event.u.create2.uniq, wanted.uniq);
  event.u.create2.rd_size = static_cast<uint16_t>(wanted.descriptor.size());
  event.u.create2.bus = wanted.bus;
  event.u.create2.vendor = wanted.vendor;
  event.u.create2.product = wanted.product;
  memcpy(event.u.create2.rd_data, wanted.descriptor.data(), wanted.descriptor.size());
  if (!Write(event)) return false;
  thread_ = std::thread(&UhidDevice::EventLoop, this);
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    node_ = FindNode(phys_);
    // The sysfs entry can show up before the /dev node, so both must exist before a test may open
    // it.
    if (!node_.empty() && access(node_.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  node_.clear();
  return false;
}

bool UhidDevice::SendInput(const std::vector<uint8_t>& report) {
  uhid_event event;
  memset(&event, 0, sizeof event);
  event.type = UHID_INPUT2;
  event.u.input2.size = static_cast<uint16_t>(report.size());
  memcpy(event.u.input2.data, report.data(), std::min(report.size(), sizeof event.u.input2.data));
  return Write(event);
}

void UhidDevice::Destroy() {
  // The destructor calls this again after a test has unplugged the device; the flag stops a second
  // UHID_DESTROY.
  if (fd_ < 0 || destroyed_) return;
  destroyed_ = true;
  uhid_event event;
  memset(&event, 0, sizeof event);
  event.type = UHID_DESTROY;
  Write(event);
}

void UhidDevice::AnswerGetReport(uint8_t number, const std::vector<uint8_t>& data, uint16_t err) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[number] = {data, err};
}

// `list` refers to a member that the event thread appends to, so both the check and the returned
// copy are made under the lock. After a timeout the result is shorter than `count`.
std::vector<UhidReport> UhidDevice::WaitFor(const std::vector<UhidReport>& list, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, kWait, [&] { return list.size() >= count; });
  return list;
}

std::vector<UhidReport> UhidDevice::WaitForOutputs(size_t count) {
  return WaitFor(outputs_, count);
}
std::vector<UhidReport> UhidDevice::WaitForSetReports(size_t count) {
  return WaitFor(set_reports_, count);
}
std::vector<UhidReport> UhidDevice::WaitForGetReports(size_t count) {
  return WaitFor(get_reports_, count);
}

// Tests for equality because the count also falls; a value held only briefly can be missed.
bool UhidDevice::WaitForOpenCount(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWait, [&] { return open_count_ == count; });
}

std::string UhidDevice::EventLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_log_;
}

bool UhidDevice::Write(const uhid_event& event) {
  ssize_t n;
  do {
    n = write(fd_, &event, sizeof event);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof event);
}

void UhidDevice::EventLoop() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the device's descriptor, so a stop wins over kernel events still queued.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    uhid_event event;
    ssize_t n = read(fd_, &event, sizeof event);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    HandleEvent(event);
  }
}

void UhidDevice::HandleEvent(const uhid_event& event) {
  // Held through the replies too: a request is recorded before its reply lets the host's call
  // return.
  std::unique_lock<std::mutex> lock(mutex_);
  event_log_ += std::to_string(event.type) + " ";
  if (event.type == UHID_OPEN) ++open_count_;
  if (event.type == UHID_CLOSE) --open_count_;
  if (event.type == UHID_OUTPUT) {
    const auto& output = event.u.output;
    size_t size = std::min<size_t>(output.size, sizeof output.data);
    // UHID_OUTPUT carries no separate report number; a numbered report has its id as the first
    // data byte.
    outputs_.push_back({0, output.rtype, std::vector<uint8_t>(output.data, output.data + size)});
  }
  if (event.type == UHID_SET_REPORT) {
    const auto& set = event.u.set_report;
    size_t size = std::min<size_t>(set.size, sizeof set.data);
    set_reports_.push_back({set.rnum, set.rtype, std::vector<uint8_t>(set.data, set.data + size)});
    uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_SET_REPORT_REPLY;
    // The kernel pairs reply and request by this id. The zeroed err field reports success.
    reply.u.set_report_reply.id = set.id;
    Write(reply);
  }
  if (event.type == UHID_GET_REPORT) {
    const auto& get = event.u.get_report;
    get_reports_.push_back({get.rnum, get.rtype, {}});
    uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = get.id;
    // Answers stay in the map, so one serves repeated requests until replaced. A number with no
    // answer fails with EIO.
    auto answer = answers_.find(get.rnum);
    if (answer == answers_.end()) {
      reply.u.get_report_reply.err = EIO;
    } else {
      const std::vector<uint8_t>& data = answer->second.first;
      reply.u.get_report_reply.err = answer->second.second;
      reply.u.get_report_reply.size = static_cast<uint16_t>(data.size());
      memcpy(reply.u.get_report_reply.data, data.data(), data.size());
    }
    Write(reply);
  }
  changed_.notify_all();
}

// Taking queued input reports on the caller's thread.
#include <string.h>

#include <algorithm>
#include <chrono>

#include "backend.h"

namespace {

// Oldest report into `data`, cut to `length`; queue_mutex held, queue not empty.
int take_report(hid_device* dev, unsigned char* data, size_t length) {
  const std::vector<uint8_t>& report = dev->queue.front();
  size_t count = std::min(length, report.size());
  if (count > 0) memcpy(data, report.data(), count);
  if (count < report.size()) ++dev->cut;
  dev->queue.pop_front();
  return static_cast<int>(count);
}

bool ending(const hid_device* dev) {
  return dev->disconnected || dev->stopping;
}

}  // namespace

extern "C" {

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  std::unique_lock<std::mutex> lock(dev->queue_mutex);
  auto ready = [dev] { return !dev->queue.empty() || ending(dev); };
  if (milliseconds == -1) {
    dev->queue_cond.wait(lock, ready);
  } else if (milliseconds > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!dev->queue_cond.wait_until(lock, deadline, ready)) return 0;
  }
  if (!dev->queue.empty()) return take_report(dev, data, length);
  if (!ending(dev)) return 0;
  lock.unlock();
  // A close under way is no failure of the device; a removal is, with the failed read's reason.
  return dev->disconnected ? hid_win::failed(dev, dev->removal_error) : -1;
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  return hid_read_timeout(dev, data, length, dev->blocking ? -1 : 0);
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
  dev->blocking = nonblock ? 0 : 1;
  return 0;
}

size_t hid_take_cut_count(hid_device* dev) {
  std::lock_guard<std::mutex> lock(dev->queue_mutex);
  size_t count = dev->cut;
  dev->cut = 0;
  return count;
}

int hid_has_input_reports(hid_device* dev) {
  return dev->caps.input_length > 0 ? 1 : 0;
}

size_t hid_take_dropped_count(hid_device* dev) {
  std::lock_guard<std::mutex> lock(dev->queue_mutex);
  size_t count = dev->dropped;
  dev->dropped = 0;
  return count;
}

}  // extern "C"

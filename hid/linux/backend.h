// The record behind a handle of the hidraw backend, and the functions its files share.
//
// Ownership: hid_open_path_notify creates the record, its node descriptor, its stop eventfd and
// its device thread; hid_close ends and releases all of them. The notify semaphore is borrowed.
//
// Threads: the device thread reads the node and queues reports; reads run on the caller's thread
// under queue_mutex; every other operation runs on the one thread that opened the handle.
#ifndef ORBELIN_HID_LINUX_BACKEND_H
#define ORBELIN_HID_LINUX_BACKEND_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "common/reason.h"
#include "hid.h"
#include "node_info.h"
#include "report_descriptor.h"

// The queue keeps the newest reports; a consumer that falls this far behind loses the oldest.
constexpr size_t kMaxQueuedReports = 32;

// The largest report hidraw hands out (HID_MAX_BUFFER_SIZE); a smaller read buffer would cut
// reports silently.
constexpr size_t kReadBufferSize = 16384;

struct hid_device_ {
  int fd = -1;         // the hidraw node, O_RDWR; holds the collection's lock while open
  int stop_fd = -1;    // eventfd: hid_close writes it to end the device thread's poll
  int collection = 0;  // index of the opened top-level collection in the node's descriptor
  hid_linux::ReportLayout layout;
  std::vector<uint8_t> read_buffer;

  pthread_t thread{};

  pthread_mutex_t queue_mutex;
  pthread_cond_t queue_cond;               // waits measured on CLOCK_MONOTONIC
  std::deque<std::vector<uint8_t>> queue;  // guarded by queue_mutex; oldest first
  size_t dropped = 0;  // under queue_mutex: dropped by a full queue since hid_take_dropped_count
  size_t cut = 0;      // under queue_mutex: cut to a reader's buffer since hid_take_cut_count
  bool thread_ready = false;  // guarded by queue_mutex: the open's start handshake

  std::atomic<bool> disconnected{false};  // the node went away
  std::atomic<bool> stopping{false};      // the device thread is to end, or has ended
  int blocking = 1;
  sem_t* notify_sem = nullptr;

  std::string node;                  // "/dev/hidraw3": the node opened, for the reasons
  hid_common::reason_store reasons;  // hid_error's for this handle; owned by the opener

  hid_linux::StringProperty manufacturer;
  hid_linux::StringProperty product;
  hid_linux::StringProperty serial;
};

namespace hid_linux {

// A record with its mutex and monotonic condition made, or NULL (when memory runs out too).
// free_device releases it with whatever is still queued; it does not touch the descriptors or
// the thread.
hid_device* new_device(sem_t* notify_sem);
void free_device(hid_device* dev);

// Device thread side of the notify extension: queue a copy of `report` (dropping the oldest of a
// full queue), wake one reader and post the semaphore, all under queue_mutex. A report that
// cannot be copied or queued for want of memory is dropped without a post.
void queue_report(hid_device* dev, const uint8_t* report, size_t length);

// What the device thread does last, its flags set: wakes every blocked read so that it sees them
// and, after a removal, posts the semaphore once, so that a consumer that reads only when woken
// reads, fails (once the queue is empty) and closes the handle rather than keep it as open.
void end_of_device_thread(hid_device* dev);

// Body of the device thread: poll the node and stop_fd, route each report read, end on stop or
// removal. The argument is the record.
void* device_thread(void* arg);

// Writes one report to `dev->fd` (non-blocking), waiting in poll for the node to take it until
// `timeout_ms` has passed (hid_write passes hid_write_timeout()) or hid_cancel_writes. The byte
// count written, or -1 with the handle's reason set: the errno of the failure, ETIMEDOUT when the
// node did not take the report in time, ECANCELED when the wait was cancelled.
ssize_t write_bounded(hid_device* dev, const unsigned char* data, size_t length, int timeout_ms);

// The reasons (error.cpp, kept in hid/common's store): set_error for the handle's operations,
// "<node>: <errno text>" with `detail` in brackets when given (a failure off the opener's thread
// is not kept); set_open_error for the opens, the same about `where`.
std::string errno_text(int error);
void set_error(hid_device* dev, int error, const char* detail = nullptr);
void set_open_error(const std::string& where, int error, const char* detail = nullptr);

// `now` plus `milliseconds` (> 0), normalised.
timespec deadline_after(const timespec& now, int milliseconds);

// The path of a record: the node and the collection index, "/dev/hidraw3#1".
std::string format_path(const std::string& node, int collection);

// Splits a path into its node and collection index. A bare node names collection 0. False for
// anything that is not "/dev/hidraw<N>" with an optional "#<index>".
bool parse_path(const char* path, std::string* node, int* collection);

// Every record of the nodes under `class_root` (normally /sys/class/hidraw), nodes in number
// order and collections in descriptor order, filtered as hid_enumerate filters. NULL, with
// nothing left allocated, when memory runs out.
hid_device_info* enumerate_nodes(const std::string& class_root, unsigned short vendor_id,
                                 unsigned short product_id);

}  // namespace hid_linux

#endif  // ORBELIN_HID_LINUX_BACKEND_H

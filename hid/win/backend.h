// The record behind a handle of the Windows backend, and the functions its files share. Seen only
// by the backend and its tests; callers use hid/hid.h.
//
// Ownership: hid_open_path_notify opens the collection, makes the stop event and starts the
// device thread; hid_close ends and releases all three. The notify semaphore is borrowed.
//
// Threads: the device thread keeps one overlapped read of the collection in flight and queues
// what completes; reads run on the caller's thread under queue_mutex; every other operation runs
// on the one thread that opened the handle.
#ifndef ORBELIN_HID_WIN_BACKEND_H
#define ORBELIN_HID_WIN_BACKEND_H

#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/reason.h"
#include "hid.h"
#include "platform.h"

struct hid_device_;

namespace hid_win {

// The queue keeps the newest reports; a consumer that falls this far behind loses the oldest.
constexpr size_t kMaxQueuedReports = 32;

// The string calls fail, writing nothing, when a string and its 0 do not fit the buffer, and may
// fail for a buffer above 4093 bytes: the largest buffer below that takes any string the
// device can give.
constexpr size_t kStringUnits = 2046;

// Report lengths of a collection from its preparsed data, the report-id byte included (0 for a
// kind of report it does not have), and its top-level usage.
struct Caps {
  USHORT usage_page = 0;
  USHORT usage = 0;
  USHORT input_length = 0;
  USHORT output_length = 0;
  USHORT feature_length = 0;
};

// False when the collection's preparsed data cannot be had.
bool read_caps(HANDLE handle, Caps* caps);

// The USB interface number in a device path's "&mi_NN" (hex, any case); -1 when there is none.
int interface_number(const char* path);

// `units` (UTF-16, ending in 0 or after `count`) as a malloc'd wide string of at most 255
// characters; NULL when memory runs out.
wchar_t* wide_copy(const WCHAR* units, size_t count);

// Copies `units` into `out` of `maxlen` wide characters: at most 255 characters in maxlen - 1
// wide characters, no character split, and a 0.
void copy_to(const WCHAR* units, size_t count, wchar_t* out, size_t maxlen);

// Whether `written`, the count a completed write gives, completes the report in `buffer`
// (written_count.cpp).
bool whole_report(const std::vector<uint8_t>& buffer, DWORD written);

// The system's message for `code` and its number: "Access is denied. (error 5)".
std::wstring error_text(DWORD code);
// A failed call: `code`'s text and kind kept as the reason of the last failure on `dev` (on the
// opener's thread only), or of the calling thread's last failed open when `dev` is NULL. -1.
int failed(hid_device_* dev, DWORD code);

}  // namespace hid_win

struct hid_device_ {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the collection, opened exclusively, overlapped
  HANDLE stop_event = nullptr;           // manual reset: hid_close sets it to end the thread
  HANDLE cancel_event = nullptr;  // manual reset: hid_cancel_writes sets it to end a write's wait
  hid_win::Caps caps;

  std::thread thread;
  std::mutex queue_mutex;
  std::condition_variable queue_cond;      // one notify per queued report, all at the end
  std::deque<std::vector<uint8_t>> queue;  // guarded by queue_mutex; oldest first
  bool thread_ready = false;               // guarded by queue_mutex: the open's start handshake
  size_t dropped = 0;  // guarded by queue_mutex: dropped when full since the last take
  size_t cut = 0;      // guarded by queue_mutex: cut to a reader's buffer since the last take

  std::atomic<bool> disconnected{false};  // a read failed: the collection is gone
  std::atomic<DWORD> removal_error{0};    // why that read failed; set before `disconnected`
  std::atomic<bool> stopping{false};      // the device thread is to end, or has ended
  int blocking = 1;
  sem_t* notify_sem = nullptr;

  hid_common::reason_store reasons;  // hid_error's for this handle; owned by the opener
};

namespace hid_win {

// Device thread side: queue a copy of `report` (dropping the oldest of a full queue), wake one
// reader and post the semaphore. A report that cannot be copied is dropped without a post.
void queue_report(hid_device* dev, const uint8_t* report, size_t length);

// Body of the device thread.
void device_thread(hid_device* dev);

// hid_write with the bound `timeout_ms` (hid_write passes hid_write_timeout()): the report written,
// or -1 with the handle's reason set, ERROR_TIMEOUT once the bound has passed and
// ERROR_OPERATION_ABORTED after hid_cancel_writes, unless the write completed first.
int write_bounded(hid_device* dev, const unsigned char* data, size_t length, int timeout_ms);

}  // namespace hid_win

#endif  // ORBELIN_HID_WIN_BACKEND_H

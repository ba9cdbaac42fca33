// The macOS backend's own records and the private functions its files share. Seen only by the
// backend and its tests; callers use hid/hid.h.
//
// Threads. Each open device has a device thread (read_thread) that runs the device's run-loop
// mode: the input-report, removal and stop-source callbacks all run there. The report queue is
// the only state both sides touch under a lock (queue_mutex); the two flags are atomics written
// on one thread and read on others; run_loop and stop_source are written by the device thread
// before the start handshake and only read by others after it.
#ifndef ORBELIN_HID_MAC_BACKEND_H
#define ORBELIN_HID_MAC_BACKEND_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <atomic>
#include <string>

#include "barrier.h"
#include "common/reason.h"
#include "hid.h"
#include "platform.h"

struct write_record;

// The largest report buffer an open takes, whatever size the device states: far above any
// reader's reports and the 256 bytes the host reads of one.
constexpr int32_t kMaxReportBufferSize = 16384;

// One input report waiting to be read.
struct queued_report {
  uint8_t* data;        // owned, an exact copy of the report
  size_t length;        // bytes in `data`
  queued_report* next;  // the next newer report, NULL for the newest
};

// The record behind a hid_device handle. Made by new_hid_device, owned by the opener until
// hid_close, released by free_hid_device.
struct hid_device_ {
  IOHIDDeviceRef device_ref;       // the platform device; released by hid_close
  int blocking;                    // 1: hid_read waits, 0: it polls (opener's thread only)
  std::atomic<int> disconnected;   // removed, or the device thread's run loop ran dry
  CFStringRef run_loop_mode;       // owned: this device's private mode, "ORBLHID_<address>"
  CFRunLoopRef run_loop;           // the device thread's run loop, not owned
  CFRunLoopSourceRef stop_source;  // owned: its perform stops run_loop
  uint8_t* report_buffer;          // owned: handed to the platform to receive input reports
  CFIndex report_buffer_size;      // "MaxInputReportSize" up to the bound above, 0 if missing
  queued_report* report_queue;     // oldest first, NULL when empty; under queue_mutex
  size_t dropped_reports;          // under queue_mutex: dropped by a full queue since the last
                                   // hid_take_dropped_count
  size_t cut_reports;              // under queue_mutex: cut to a reader's buffer since the last
                                   // hid_take_cut_count
  pthread_t reader_thread;         // the device thread
  pthread_mutex_t queue_mutex;     // guards report_queue
  pthread_cond_t queue_cond;       // one signal per queued report, a broadcast at thread end
  hid_barrier start_barrier;       // opener and device thread meet once the thread is ready
  hid_barrier stop_barrier;        // device thread and hid_close meet before the join
  std::atomic<int> stopping;       // the device thread is to end, or has left its loop
  sem_t* notify_sem;               // borrowed from the opener, NULL when opened without one

  hid_common::reason_store reasons;  // hid_error's for this handle; owned by the opener
  // The output or feature report handed to the platform (IOHIDDeviceSetReportWithCallback) whose
  // completion has not come; NULL when none is. Its record owns the bytes the platform reads until
  // then, and outlives the handle when the completion comes after hid_close (reports.cpp).
  write_record* write;        // under queue_mutex, and completion_mutex for the close's hand-off
  IOReturn write_result;      // under queue_mutex: the last completion's result
  pthread_cond_t write_cond;  // a completion, the device thread's end, or hid_cancel_writes
  bool thread_done;           // under queue_mutex: the device thread has left its run loop, so no
                              // completion comes on it any more
};

// The layer's manager (manager.cpp); NULL while the layer is not initialised.
extern IOHIDManagerRef hid_mgr;

// Runs the calling thread's run loop until nothing pending is left, without waiting.
void process_pending_events(void);

// Numeric properties: 0 when missing or not a number.
int32_t get_int_property(IOHIDDeviceRef device, CFStringRef key);
unsigned short get_vendor_id(IOHIDDeviceRef device);
unsigned short get_product_id(IOHIDDeviceRef device);
int32_t get_max_report_length(IOHIDDeviceRef device);

// String properties into `buf` of `len` wide characters: at most len - 1 characters and a 0.
// 0 on success; -1 and an empty string when missing or not a string; len 0 touches nothing.
int get_string_property(IOHIDDeviceRef device, CFStringRef key, wchar_t* buf, size_t len);
int get_serial_number(IOHIDDeviceRef device, wchar_t* buf, size_t len);
int get_manufacturer_string(IOHIDDeviceRef device, wchar_t* buf, size_t len);
int get_product_string(IOHIDDeviceRef device, wchar_t* buf, size_t len);

// An exact-size malloc'd copy of `text`, or NULL when memory runs out.
wchar_t* dup_wcs(const wchar_t* text);

// The registry service behind a device object (not owned by the caller).
io_service_t get_device_service(IOHIDDeviceRef device);

// A zero-filled record in blocking mode with its lock, condition and barriers ready; NULL when
// any of them cannot be made (nothing is left behind then).
hid_device* new_hid_device(void);
// Frees the queue, the mode name, the stop source, the buffer, the barriers and the record.
// NULL allowed. Leaves device_ref alone.
void free_hid_device(hid_device* dev);

// Body of the device thread; `param` is the record.
void* read_thread(void* param);

// Device-thread callbacks (device_thread.cpp, report_queue.cpp).
void hid_report_callback(void* context, IOReturn result, void* sender, IOHIDReportType type,
                         uint32_t report_id, uint8_t* report, CFIndex report_length);
void hid_device_removal_callback(void* context, IOReturn result, void* sender);
void perform_signal_callback(void* info);

// Queue removal and the waits of a read, all with queue_mutex held. return_data copies at most
// `length` bytes of the oldest report into `data` (NULL with 0 only discards it), removes it and
// returns the count. The waits give 0 once a report is queued, -1 when the device ends first,
// and a failing wait's own error (ETIMEDOUT at the deadline) unchanged.
int return_data(hid_device* dev, unsigned char* data, size_t length);
int cond_wait(hid_device* dev);
int cond_timedwait(hid_device* dev, const struct timespec* deadline);

// `milliseconds` after `now`: whole seconds added, the rest carried through the nanoseconds.
struct timespec read_deadline(struct timespec now, int milliseconds);

// Output (kIOHIDReportTypeOutput) and feature reports; data[0] is the report id. The wait for the
// completion is bounded by `timeout_ms` (hid_write passes hid_write_timeout()) and ends early on
// the device thread's end or hid_cancel_writes.
int set_report(hid_device* dev, IOHIDReportType type, const unsigned char* data, size_t length,
               int timeout_ms);

// Whether a report handed to the platform still waits for its completion (queue_mutex taken).
bool write_in_flight(hid_device* dev);

// hid_close's part in writes, once the device thread is joined: a write still in flight is left
// to its completion, which frees its record whenever it comes.
void abandon_write(hid_device* dev);

// Live write records, in flight or abandoned: a test's look that each completion freed its own.
size_t write_records_alive(void);

// The reasons hid_error gives (error.cpp, kept in hid/common's store), "kIOReturnNoDevice: gone":
// the IOReturn by name and `detail`, or its usual meaning when `detail` is NULL. set_error for the
// handle's operations (kept only on the opener's thread), set_open_error for the opens.
void set_error(hid_device* dev, IOReturn result, const char* detail = nullptr);
void set_open_error(IOReturn result, const char* detail = nullptr);

#endif  // ORBELIN_HID_MAC_BACKEND_H

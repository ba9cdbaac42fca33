// The HID access layer: the only code in the host that touches HID devices.
//
// Two kinds of object: an enumeration list of hid_device_info records, owned by the caller of
// hid_enumerate, and an opaque hid_device handle for one open collection, owned by whoever opened
// it until hid_close. The layer prints nothing: every failure is reported by its result (-1 for int
// results, NULL for lists and handles), and the layer keeps the platform's reason for the last
// failure so that the caller can log it (hid_error).
//
// Threads. Initialisation, enumeration and every operation on a handle except the reads are made
// from one thread (in the host, the worker thread; in the self-test, the main thread). Each open
// handle owns one device thread that receives the collection's input reports and removal notice,
// queues the reports and posts the notify semaphore. hid_read/hid_read_timeout may run while
// reports arrive. hid_close never runs on a device thread, nor concurrently with another call on
// the same handle. hid_write_timeout and hid_cancel_writes may be called from any thread at any
// time.
//
// Notify extension. A collection opened with a semaphore (hid_open_path_notify, hid_open_notify)
// gets that semaphore posted once for every input report the layer queues for it, including a
// report whose arrival drops the oldest of a full queue. A removal posts it once more, so that a
// consumer that reads only when woken meets the failing read and closes the handle; close posts
// nothing. The semaphore is lent, never owned: it must stay valid until hid_close has returned.
#ifndef ORBELIN_HID_HID_H
#define ORBELIN_HID_HID_H

#include <semaphore.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// One record per HID collection, linked into a singly linked list. Every string is an allocation
// of its own and is never NULL: a property the platform does not give becomes an empty string.
// Wide strings hold one code point per wchar_t and at most 255 characters.
struct hid_device_info {
  char* path;                     // registry path in the IOService plane; "" when unknown
  unsigned short vendor_id;       // "VendorID"; 0 when missing or not a number
  unsigned short product_id;      // "ProductID"
  wchar_t* serial_number;         // "SerialNumber"
  unsigned short release_number;  // "VersionNumber"
  wchar_t* manufacturer_string;   // "Manufacturer"
  wchar_t* product_string;        // "Product"
  unsigned short usage_page;      // "PrimaryUsagePage"
  unsigned short usage;           // "PrimaryUsage"
  int interface_number;           // -1: the macOS backend does not learn the USB interface
  struct hid_device_info* next;   // NULL at the end
};

typedef struct hid_device_ hid_device;

// Creates the platform device manager and attaches it to the calling thread's run loop; that
// thread must be the one that later enumerates. 0 when ready (also when it already was), -1 when
// the manager cannot be created. The operations below that need it call it themselves.
int hid_init(void);

// Closes and releases the manager if there is one. Does not close open handles: close them first.
// Always 0. A later hid_init starts afresh, and writes wait again after a hid_cancel_writes.
int hid_exit(void);

// Lists every collection whose ids match (0 matches any id), in the platform's order. Runs the
// calling thread's run loop briefly first, so recent plugs and unplugs are seen. Blocks for about
// a millisecond. NULL when the layer cannot start, nothing matches or memory runs out. The caller
// frees the list.
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id);

// Frees a whole list from hid_enumerate, strings included. NULL does nothing.
void hid_free_enumeration(struct hid_device_info* devs);

// Opens the collection at `path` for exclusive use and starts its device thread. The handle is in
// blocking read mode; input reports are queued from the moment the call returns, each posting
// `sem` when it is not NULL. NULL on any failure, with nothing left allocated. Blocks until the
// device thread is running.
hid_device* hid_open_path_notify(const char* path, sem_t* sem);

// hid_open_path_notify without a semaphore.
hid_device* hid_open_path(const char* path);

// Enumerates with the two ids, takes the first record whose ids equal them exactly (0 matches
// only 0 here) and, when `serial_number` is not NULL, whose serial number equals it, and opens its
// path with `sem`. NULL when nothing matched or the open failed.
hid_device* hid_open_notify(unsigned short vendor_id, unsigned short product_id,
                            const wchar_t* serial_number, sem_t* sem);

// hid_open_notify without a semaphore.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t* serial_number);

// How long one output report may take. A reader that stops taking output reports must not hold
// the worker (and so every reply and the end of the process) for good: after this bound the write
// is given up and fails. USB HID drivers give up on an output report after about 5 s too.
#define HID_WRITE_TIMEOUT_MS 5000

// The write bound in force, in milliseconds, the same for every backend: HID_WRITE_TIMEOUT_MS,
// unless the environment variable ORBELIN_HID_WRITE_TIMEOUT_MS holds a whole number from 1 to
// 600000 when the bound is first asked for (tests that hold writes back use a short one). Read
// once per process. Any thread; never blocks.
int hid_write_timeout(void);

// Sends an output report and returns once the platform has completed it, or fails once
// hid_write_timeout() has passed without completion (on Linux: without the node taking the
// report; the kernel bounds the transfer it then makes, 5 s on USB). A removal of the collection
// ends the wait at once; so does hid_cancel_writes. data[0] is the report id: 0 sends the
// remaining length - 1 bytes as report 0; any other value sends the whole buffer with that id.
// Returns `length` (report-id byte included) when the reader took the report, whatever came
// after; -1 on failure, time-out, cancel or after removal, only for a report the reader did not
// take (or may not have: a failure the platform reports). A `length` of 0 (no report id) returns
// -1 without reading `data`.
int hid_write(hid_device* dev, const unsigned char* data, size_t length);

// Ends at once every hid_write of the process that is waiting for a reader to take its report, and
// makes every later one fail instead of waiting, until hid_exit: for a process that is ending and
// will not wait out a reader that has stopped taking reports. Any thread, also while another
// thread is in hid_write; never blocks; no result. A write it ends returns -1 with a reason that
// says so, unless its report was taken first (then `length`, as ever; on Linux a report the node
// takes at once still goes out). What it cannot end: on Linux, a report the kernel is already
// sending in the write system call (the kernel bounds that, 5 s on USB), and feature reports
// outside macOS.
void hid_cancel_writes(void);

// The same with a feature report.
int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length);

// Asks for the feature report whose id is data[0] and receives it into `data` (at most `length`
// bytes). Returns the byte count received, or -1 on failure or after removal (and for a `length`
// of 0, without reading `data`).
int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length);

// Takes the oldest queued input report: copies min(length, report size) bytes, drops the rest of
// the report and returns the count. With an empty queue: -1 once the device was removed or its
// thread is ending; otherwise milliseconds == -1 waits without limit, > 0 waits until a deadline
// on the monotonic clock (0 when it passes), and 0 or any other negative value returns 0 at once.
// A wait that fails, or that is ended by removal or close with the queue still empty, returns
// -1. Reports queued before a removal are all delivered before the first -1.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds);

// hid_read_timeout with -1 in blocking mode, 0 in non-blocking mode.
int hid_read(hid_device* dev, unsigned char* data, size_t length);

// The number of input reports dropped since the last call because the queue was full (it keeps
// the newest 32), and resets that count to 0. The layer prints nothing: a caller that wants a lost
// report explained logs the count. May run while reports arrive.
size_t hid_take_dropped_count(hid_device* dev);

// The number of input reports that reads since the last call cut to the caller's buffer (their
// rest lost), and resets that count to 0. As with drops, the layer prints nothing: a caller that
// wants a cut report explained logs the count. May run while reports arrive.
size_t hid_take_cut_count(hid_device* dev);

// 0 when the collection declares no input reports, so that no read will ever return one (a
// caller that waits for reports waits in vain); 1 when it declares some, or the backend cannot
// tell.
int hid_has_input_reports(hid_device* dev);

// nonblock != 0 selects non-blocking reads, 0 blocking ones. Always 0.
int hid_set_nonblocking(hid_device* dev, int nonblock);

// Copy the collection's "Manufacturer", "Product" or "SerialNumber" into `string`: at most
// maxlen - 1 characters and a terminating 0. 0 on success; -1 and an empty string when the
// property is missing; maxlen 0 returns 0 and leaves the buffer untouched.
int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen);
int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen);
int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen);

// Not supported by the macOS backend: returns 0 and leaves the buffer untouched.
int hid_get_indexed_string(hid_device* dev, int string_index, wchar_t* string, size_t maxlen);

// Why the last failure failed, in the platform's own terms, for the log. With a handle: the last
// failed operation on it made by the thread that opened it (a write, a feature report, a string,
// a read that returned -1); a failure on any other thread (a read on a thread of its own) leaves
// the reason alone. With NULL: the last failed open made by the calling thread (an open by ids
// that matches nothing included). NULL when nothing has failed there yet.
//
// The layer keeps each reason in one store, written only by the thread above and read under a
// lock, so hid_error may be called from any thread, also while the device thread runs or another
// thread fails reads. The text returned is the calling thread's copy: it stays valid until that
// thread calls hid_error again or ends, whatever happens to the handle meanwhile (hid_close
// included). Its forms:
//   Linux    the node and the errno text:  "/dev/hidraw3: Permission denied"
//   macOS    the IOReturn by name, then its meaning:
//                                          "kIOReturnExclusiveAccess: in use by another program"
//   Windows  the system's message:         "Access is denied. (error 5)"
// A failure found by the layer itself (no such path, a time-out) is said in the same form, with
// a few words more where the platform's own text would mislead: Linux adds them in brackets
// ("/dev/hidraw3: Connection timed out (the reader did not take the report within 5 s)"),
// macOS in place of the usual meaning ("kIOReturnTimeout: the reader did not take the report
// within 5 s"). Those words name the bound in force ("within 250 ms" for a bound of 250).
const wchar_t* hid_error(hid_device* dev);

// What kind of failure the reason of hid_error is, for a caller that acts on it rather than
// parse the text: one kind whatever the platform's words.
enum hid_reason_kind {
  HID_REASON_NONE = 0,   // nothing has failed there yet
  HID_REASON_DENIED,     // the system lets this user or program not have the collection
  HID_REASON_IN_USE,     // another program or host holds it
  HID_REASON_GONE,       // it is not there: unplugged, or no such collection
  HID_REASON_TIMED_OUT,  // the reader did not complete in time
  HID_REASON_OTHER,      // any other failure
};

// The kind of the reason hid_error(dev) gives, by the same rules (any thread, the same store).
enum hid_reason_kind hid_error_kind(hid_device* dev);

// Ends the device thread, closes the platform device unless it was removed, discards the queued
// reports and frees the handle. After it returns the semaphore is not posted for this handle
// again. NULL does nothing.
void hid_close(hid_device* dev);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_HID_HID_H

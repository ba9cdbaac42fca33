// What every backend's hid_write shares besides the contract: the bound it waits for a reader to
// take a report, and the process-wide cancel (hid_cancel_writes) that ends such waits early. Seen
// by the backends only; callers use hid.h.
//
// A backend's write that has to wait enters a write_waiter before it waits and leaves it after;
// hid_cancel_writes calls each entered waiter's wake on the cancelling thread, under the list's
// lock, so a waiter that has left is never woken. Lock order: this list's lock, then whatever the
// wake takes (a backend's own mutex); a backend never enters or leaves a waiter with its own
// mutex held.
#ifndef ORBELIN_HID_COMMON_WRITE_WAIT_H
#define ORBELIN_HID_COMMON_WRITE_WAIT_H

#include <string>

namespace hid_common {

struct write_waiter {
  void (*wake)(void* arg);  // makes the waiting write look at writes_cancelled(); never blocks
  void* arg;
  write_waiter* prev = nullptr;  // the list's own
  write_waiter* next = nullptr;
};

// Enters `waiter`; false, without entering it, when writes are cancelled already (the write must
// then fail at once). A waiter entered before a cancel is woken by it; one entered after sees the
// cancel here.
bool begin_write_wait(write_waiter* waiter);
void end_write_wait(write_waiter* waiter);

// Writes entered now: a test's sign that a write has begun to wait.
int waiting_writes();

// Whether hid_cancel_writes was called since the last hid_exit.
bool writes_cancelled();

// hid_exit's part: later writes wait again.
void reset_write_cancel();

// The words of a reason for a write that a bound of `bound_ms` ended, naming it: "the reader did
// not take the report within 5 s" (in milliseconds when not whole seconds: "within 250 ms").
std::string write_timeout_words(int bound_ms);

// The words of a reason for a write that hid_cancel_writes ended.
extern const char* const kCancelledWords;

}  // namespace hid_common

#endif  // ORBELIN_HID_COMMON_WRITE_WAIT_H

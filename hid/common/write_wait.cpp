// The write bound and the process-wide cancel of waiting writes (common/write_wait.h, hid.h).
#include "common/write_wait.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "hid.h"

namespace hid_common {
namespace {

// A bound given by the environment: a whole number of milliseconds in this range, nothing else.
constexpr long kLeastBoundMs = 1;
constexpr long kLongestBoundMs = 600000;
constexpr const char* kBoundVariable = "ORBELIN_HID_WRITE_TIMEOUT_MS";

int bound_from_environment() {
  const char* text = getenv(kBoundVariable);
  if (text == nullptr || *text == '\0') return HID_WRITE_TIMEOUT_MS;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (*end != '\0' || value < kLeastBoundMs || value > kLongestBoundMs) return HID_WRITE_TIMEOUT_MS;
  return static_cast<int>(value);
}

std::atomic<bool> cancelled{false};
std::mutex waiters_mutex;
write_waiter* waiters = nullptr;  // under waiters_mutex

}  // namespace

const char* const kCancelledWords = "the write was given up: the process is ending";

bool begin_write_wait(write_waiter* waiter) {
  std::lock_guard<std::mutex> lock(waiters_mutex);
  // Read under the lock that hid_cancel_writes takes after setting it: either the cancel sees
  // this waiter in the list, or this sees the cancel.
  if (cancelled) return false;
  waiter->prev = nullptr;
  waiter->next = waiters;
  if (waiters != nullptr) waiters->prev = waiter;
  waiters = waiter;
  return true;
}

void end_write_wait(write_waiter* waiter) {
  std::lock_guard<std::mutex> lock(waiters_mutex);
  if (waiter->prev != nullptr) {
    waiter->prev->next = waiter->next;
  } else {
    waiters = waiter->next;
  }
  if (waiter->next != nullptr) waiter->next->prev = waiter->prev;
  waiter->prev = waiter->next = nullptr;
}

int waiting_writes() {
  std::lock_guard<std::mutex> lock(waiters_mutex);
  int count = 0;
  for (const write_waiter* w = waiters; w != nullptr; w = w->next) ++count;
  return count;
}

bool writes_cancelled() {
  return cancelled;
}

void reset_write_cancel() {
  cancelled = false;
}

std::string write_timeout_words(int bound_ms) {
  const std::string bound = bound_ms % 1000 == 0 ? std::to_string(bound_ms / 1000) + " s"
                                                 : std::to_string(bound_ms) + " ms";
  return "the reader did not take the report within " + bound;
}

}  // namespace hid_common

extern "C" {

int hid_write_timeout(void) {
  static const int bound = hid_common::bound_from_environment();
  return bound;
}

void hid_cancel_writes(void) {
  hid_common::cancelled = true;
  std::lock_guard<std::mutex> lock(hid_common::waiters_mutex);
  for (hid_common::write_waiter* w = hid_common::waiters; w != nullptr; w = w->next)
    w->wake(w->arg);
}

}  // extern "C"

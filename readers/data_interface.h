// Choosing the one collection of a reader that carries its data, and opening it with the
// wake-up semaphore.
#ifndef ORBELIN_READERS_DATA_INTERFACE_H
#define ORBELIN_READERS_DATA_INTERFACE_H

#include <stdint.h>

#include <string>

#include "hid.h"

// True for a keyboard collection: usage 0x0001:0x0006, or a path ending in "\kbd" or "\KBD".
bool IsKeyboardCollection(const hid_device_info& entry);

// Why OpenDataInterface opened nothing. `kind` is what a caller acts on; `text` is for a
// "reason: " line: "not connected", "no collection but keyboards", or the HID layer's text for
// the failed open (hid_error).
struct OpenFailure {
  bool attached = false;                   // some collection of these ids is there
  hid_reason_kind kind = HID_REASON_NONE;  // HID_REASON_GONE when none is attached
  std::string text;
};

// Enumerates the collections of vendor_id:product_id, skips keyboards, scores the rest and opens
// the best one with from_browser_notify. The caller owns the handle; NULL when none opened, and
// then `why` (when given) says why.
hid_device* OpenDataInterface(uint16_t vendor_id, uint16_t product_id, OpenFailure* why = nullptr);

// The choice alone: logs a skip or candidate line per entry of exactly vendor_id:product_id and
// returns the best entry's path (a string of `entries`), or NULL when none is chosen or the
// chosen entry has no path.
const char* ChooseDataInterface(const hid_device_info* entries, uint16_t vendor_id,
                                uint16_t product_id);

#endif  // ORBELIN_READERS_DATA_INTERFACE_H

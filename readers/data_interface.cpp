#include "readers/data_interface.h"

#include <string.h>

#include "host/inbound_queue.h"
#include "host/log.h"
#include "readers/device_list.h"

namespace {

const char* PathText(const char* path) {
  return path != nullptr ? path : "(null)";
}

// 0xFF00 is the reader's data page; interface 0 is where a composite reader usually puts it.
int CandidateScore(const hid_device_info& entry) {
  int score = 0;
  if (entry.usage_page == 0xFF00) score += 2;
  if (entry.interface_number == 0) score += 1;
  return score;
}

bool EndsWith(const char* text, const char* tail) {
  size_t n = strlen(text);
  size_t m = strlen(tail);
  return n >= m && memcmp(text + n - m, tail, m) == 0;
}

}  // namespace

bool IsKeyboardCollection(const hid_device_info& entry) {
  if (entry.usage_page == 0x0001 && entry.usage == 0x0006) return true;
  if (entry.path == nullptr) return false;
  return EndsWith(entry.path, "\\kbd") || EndsWith(entry.path, "\\KBD");
}

const char* ChooseDataInterface(const hid_device_info* entries, uint16_t vendor_id,
                                uint16_t product_id) {
  int best_score = -1;
  const char* chosen_path = nullptr;
  for (const hid_device_info* e = entries; e != nullptr; e = e->next) {
    // hid_enumerate takes 0 as "any"; here an id must match exactly.
    if (e->vendor_id != vendor_id || e->product_id != product_id) continue;
    if (IsKeyboardCollection(*e)) {
      Log("  skip keyboard collection if=%d usage=%04hx:%04hx path=%s\n", e->interface_number,
          e->usage_page, e->usage, PathText(e->path));
      continue;
    }
    int score = CandidateScore(*e);
    Log("  candidate if=%d usage=%04hx:%04hx score=%d path=%s\n", e->interface_number,
        e->usage_page, e->usage, score, PathText(e->path));
    // Strictly greater: among equal scores the first in enumeration order stays chosen.
    if (score > best_score) {
      best_score = score;
      chosen_path = e->path;
    }
  }
  return chosen_path;
}

namespace {

// Why no collection was chosen: none of exactly these ids, only keyboards, or a chosen one
// without a path.
OpenFailure NothingChosen(const hid_device_info* entries, uint16_t vendor_id, uint16_t product_id) {
  OpenFailure why;
  for (const hid_device_info* e = entries; e != nullptr; e = e->next) {
    if (e->vendor_id != vendor_id || e->product_id != product_id) continue;
    why.attached = true;
    if (!IsKeyboardCollection(*e)) {
      why.kind = HID_REASON_OTHER;
      why.text = "the HID layer gave no path for the data collection";
      return why;
    }
  }
  why.kind = why.attached ? HID_REASON_OTHER : HID_REASON_GONE;
  why.text = why.attached ? "no collection but keyboards" : "not connected";
  return why;
}

// The HID layer's reason for the open that just failed.
OpenFailure OpenRefused() {
  OpenFailure why;
  why.attached = true;
  why.kind = hid_error_kind(nullptr);
  const wchar_t* text = hid_error(nullptr);
  why.text = text != nullptr ? wstring_to_utf8(text) : "the HID layer gave no reason";
  return why;
}

}  // namespace

hid_device* OpenDataInterface(uint16_t vendor_id, uint16_t product_id, OpenFailure* why) {
  hid_device_info* entries = hid_enumerate(vendor_id, product_id);
  // Points into `entries`: the list is freed only after the open.
  const char* path = ChooseDataInterface(entries, vendor_id, product_id);
  hid_device* device = nullptr;
  if (path != nullptr) {
    device = hid_open_path_notify(path, from_browser_notify);
    // No fallback to a lower candidate: the best one is the data interface, and another
    // collection would not carry the reader's reports.
    if (device == nullptr) {
      Log("  hid_open_path failed for %s\n", path);
      if (why != nullptr) *why = OpenRefused();
    }
  } else if (why != nullptr) {
    *why = NothingChosen(entries, vendor_id, product_id);
  }
  hid_free_enumeration(entries);
  return device;
}

// The one store of failure reasons behind hid_error and hid_error_kind, for every backend. A
// backend keeps one store in each handle and says a failure in its own words; the store decides
// who may write, guards the text and hands it out (the rules are in hid.h).
#ifndef ORBELIN_HID_COMMON_REASON_H
#define ORBELIN_HID_COMMON_REASON_H

#include <mutex>
#include <string>
#include <thread>

#include "hid.h"

namespace hid_common {

// Made with the record of a handle, so on the thread that opens it, which is the one whose
// failures it keeps.
struct reason_store {
  std::mutex mutex;
  const std::thread::id owner = std::this_thread::get_id();
  std::wstring text;                       // under mutex: "" until a failure
  hid_reason_kind kind = HID_REASON_NONE;  // under mutex
};

// Keeps a failure's kind and text when the calling thread owns `store`; a failure on any other
// thread leaves the reason as it was. `text` in bytes is ASCII as the backends' words are; a byte
// beyond ASCII becomes U+FFFD rather than a wrong character. Never throws: a text that cannot be
// copied for want of memory leaves the kind and an empty text.
void keep(reason_store& store, hid_reason_kind kind, const std::wstring& text);
void keep(reason_store& store, hid_reason_kind kind, const std::string& text);

// The store of the opens made by the calling thread (hid_error(NULL)).
reason_store& open_reasons();

// The handle's store, in each backend's record.
reason_store& reasons_of(hid_device* dev);

// Each backend's words for an open by ids that matched no collection, kept in open_reasons().
void keep_nothing_matched(unsigned short vendor_id, unsigned short product_id);

}  // namespace hid_common

#endif  // ORBELIN_HID_COMMON_REASON_H

// The reason store and what hid_error and hid_error_kind give from it.
#include "reason.h"

#include <new>

namespace hid_common {

void keep(reason_store& store, hid_reason_kind kind, const std::wstring& text) {
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.owner != std::this_thread::get_id()) return;
  store.kind = kind;
  try {
    store.text = text;
  } catch (const std::bad_alloc&) {
    store.text.clear();
  }
}

void keep(reason_store& store, hid_reason_kind kind, const std::string& text) {
  std::wstring wide;
  try {
    wide.reserve(text.size());
    for (unsigned char c : text) wide.push_back(c < 0x80 ? static_cast<wchar_t>(c) : 0xFFFD);
  } catch (const std::bad_alloc&) {
    wide.clear();
  }
  keep(store, kind, wide);
}

reason_store& open_reasons() {
  thread_local reason_store store;  // made on first use, on this thread, which owns it
  return store;
}

}  // namespace hid_common

extern "C" {

const wchar_t* hid_error(hid_device* dev) {
  // The caller's own copy: no other thread's failure can change or free it.
  thread_local std::wstring copy;
  hid_common::reason_store& store =
      dev != nullptr ? hid_common::reasons_of(dev) : hid_common::open_reasons();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.text.empty()) return nullptr;
  try {
    copy = store.text;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return copy.c_str();
}

hid_reason_kind hid_error_kind(hid_device* dev) {
  hid_common::reason_store& store =
      dev != nullptr ? hid_common::reasons_of(dev) : hid_common::open_reasons();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.kind;
}

}  // extern "C"

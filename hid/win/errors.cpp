// The one place that turns the system's error codes into hid_error's text and kind (kept in
// hid/common's store), and the one way a call of the backend fails with its reason.
#include <string>

#include "backend.h"
#include "text.h"

namespace {

// Long enough for every system message the backend's calls give.
constexpr DWORD kMessageUnits = 512;

hid_reason_kind kind_of(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return HID_REASON_DENIED;
    case ERROR_SHARING_VIOLATION:
      return HID_REASON_IN_USE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
      return HID_REASON_GONE;
    case ERROR_TIMEOUT:
      return HID_REASON_TIMED_OUT;
    default:
      return HID_REASON_OTHER;
  }
}

}  // namespace

namespace hid_win {

std::wstring error_text(DWORD code) {
  WCHAR message[kMessageUnits];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, message, kMessageUnits, nullptr);
  // The system's messages end in CR LF, which would break the log line.
  while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                        message[length - 1] == ' ')) {
    --length;
  }
  std::wstring text =
      length > 0 ? text_of<wchar_t>(message, length, kMessageUnits) : L"Unknown error.";
  return text + L" (error " + std::to_wstring(code) + L")";
}

int failed(hid_device* dev, DWORD code) {
  // After a removal its own code stands for the removal, whatever the code: Wine 8 fails the read
  // of a removed device with ERROR_ACCESS_DENIED.
  const bool removal = dev != nullptr && dev->disconnected && code == dev->removal_error;
  hid_common::keep(dev != nullptr ? dev->reasons : hid_common::open_reasons(),
                   removal ? HID_REASON_GONE : kind_of(code), error_text(code));
  return -1;
}

}  // namespace hid_win

namespace hid_common {

reason_store& reasons_of(hid_device* dev) {
  return dev->reasons;
}

void keep_nothing_matched(unsigned short, unsigned short) {
  hid_win::failed(nullptr, ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace hid_common

// The one place that turns the system's error codes into hid_error's text, per handle and for the
// last failed open.
#include <string>

#include "backend.h"
#include "text.h"

namespace {

// Long enough for every system message the backend's calls give.
constexpr DWORD kMessageUnits = 512;

// Kept for the thread that makes the opens, as the contract says.
thread_local std::wstring open_error;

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

void set_error(hid_device* dev, DWORD code) {
  std::wstring text = error_text(code);
  std::lock_guard<std::mutex> lock(dev->error_mutex);
  dev->error = std::move(text);
}

void set_open_error(DWORD code) {
  open_error = error_text(code);
}

}  // namespace hid_win

extern "C" const wchar_t* hid_error(hid_device* dev) {
  if (dev == nullptr) return open_error.empty() ? nullptr : open_error.c_str();
  std::lock_guard<std::mutex> lock(dev->error_mutex);
  return dev->error.empty() ? nullptr : dev->error.c_str();
}

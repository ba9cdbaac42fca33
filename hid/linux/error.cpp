// The reasons hid_error gives: the node and the errno text, "/dev/hidraw3: Permission denied",
// kept per handle for its operations and per thread for the opens.
#include <string.h>

#include <string>

#include "backend.h"

namespace hid_linux {
namespace {

// The opens' reason, for the thread that makes them (hid.h).
thread_local std::wstring open_reason;

// Our texts and the C library's are ASCII in the locales a host runs in; a byte beyond that
// becomes U+FFFD rather than a wrong character.
std::wstring reason_text(const std::string& where, const std::string& what) {
  const std::string text = where + ": " + what;
  std::wstring wide;
  wide.reserve(text.size());
  for (unsigned char c : text) wide.push_back(c < 0x80 ? static_cast<wchar_t>(c) : 0xFFFD);
  return wide;
}

}  // namespace

std::string errno_text(int error) {
  char buffer[128];
  // The GNU strerror_r returns its text, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

void set_error(hid_device* dev, int error, const char* detail) {
  std::string what = errno_text(error);
  if (detail != nullptr) what += std::string(" (") + detail + ")";
  dev->last_error = reason_text(dev->node.empty() ? "hidraw" : dev->node, what);
}

void set_open_error(const std::string& where, int error, const char* detail) {
  std::string what = errno_text(error);
  if (detail != nullptr) what += std::string(" (") + detail + ")";
  open_reason = reason_text(where.empty() ? "(empty path)" : where, what);
}

}  // namespace hid_linux

extern "C" const wchar_t* hid_error(hid_device* dev) {
  const std::wstring& reason = dev != nullptr ? dev->last_error : hid_linux::open_reason;
  return reason.empty() ? nullptr : reason.c_str();
}

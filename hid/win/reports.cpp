// Output and feature reports. Windows takes every report in a buffer of the collection's length
// for that kind, report id first (0 for a collection without ids): the caller's data[0] is that
// byte, so the caller's bytes go out as they are, padded with zeros to the length.
#include <string.h>

#include <vector>

#include "backend.h"

namespace {

// The caller's report in a buffer of `report_length`; empty when it does not fit.
std::vector<uint8_t> padded(const unsigned char* data, size_t length, USHORT report_length) {
  if (length == 0 || length > report_length) return {};
  std::vector<uint8_t> buffer(report_length, 0);
  memcpy(buffer.data(), data, length);
  return buffer;
}

// Whether `written` bytes complete the report in `buffer`. Windows counts the whole buffer; Wine
// 8 leaves out the id byte of a numbered report (63 for a 64-byte report 1), and counts it where
// it is 0.
bool whole_report(const std::vector<uint8_t>& buffer, DWORD written) {
  return written == buffer.size() || (buffer[0] != 0 && written == buffer.size() - 1);
}

// One overlapped write, waited for until the system has completed it.
bool write_report(HANDLE handle, std::vector<uint8_t>& buffer) {
  HANDLE done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done_event == nullptr) return false;
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = done_event;
  DWORD written = 0;
  bool ok =
      WriteFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) ||
      GetLastError() == ERROR_IO_PENDING;
  ok = ok && GetOverlappedResult(handle, &overlapped, &written, TRUE);
  CloseHandle(done_event);
  return ok && whole_report(buffer, written);
}

}  // namespace

extern "C" {

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (dev->disconnected) return -1;
  std::vector<uint8_t> buffer = padded(data, length, dev->caps.output_length);
  if (buffer.empty() || !write_report(dev->handle, buffer)) return -1;
  return static_cast<int>(length);
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  if (dev->disconnected) return -1;
  std::vector<uint8_t> buffer = padded(data, length, dev->caps.feature_length);
  if (buffer.empty()) return -1;
  if (!HidD_SetFeature(dev->handle, buffer.data(), static_cast<ULONG>(buffer.size()))) return -1;
  return static_cast<int>(length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (length == 0 || dev->disconnected || dev->caps.feature_length == 0) return -1;
  std::vector<uint8_t> buffer(dev->caps.feature_length, 0);
  buffer[0] = data[0];
  if (!HidD_GetFeature(dev->handle, buffer.data(), static_cast<ULONG>(buffer.size()))) return -1;
  size_t count = length < buffer.size() ? length : buffer.size();
  memcpy(data, buffer.data(), count);
  return static_cast<int>(count);
}

}  // extern "C"

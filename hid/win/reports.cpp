// Output and feature reports. Windows takes every report in a buffer of exactly the collection's
// length for that kind, report id first (0 for a collection without ids): the caller's data[0] is
// that byte, so the caller's bytes go out as they are, padded with zeros to the length.
#include <string.h>

#include <vector>

#include "backend.h"

namespace {

// The caller's report in a buffer of `report_length`. A report longer than the collection's
// goes out cut when what is cut is only zeros (the padding of a fixed-size caller, as the other
// platforms send it whole); with data beyond the length it cannot be sent, as the system says.
bool shaped(const unsigned char* data, size_t length, USHORT report_length,
            std::vector<uint8_t>* buffer, DWORD* error) {
  if (length == 0 || report_length == 0) {
    *error = length == 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER;
    return false;
  }
  for (size_t i = report_length; i < length; ++i) {
    if (data[i] != 0) {
      *error = ERROR_INVALID_USER_BUFFER;
      return false;
    }
  }
  buffer->assign(report_length, 0);
  memcpy(buffer->data(), data, length < report_length ? length : report_length);
  return true;
}

// One overlapped write, bounded by HID_WRITE_TIMEOUT_MS. A write still running then is cancelled
// and waited for: the system writes its result into `overlapped` and reads `buffer` until the
// request has completed, so neither may go before. ERROR_SUCCESS or why it failed.
DWORD write_report(HANDLE handle, const std::vector<uint8_t>& buffer) {
  HANDLE done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done_event == nullptr) return GetLastError();
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = done_event;
  DWORD written = 0;
  DWORD error = ERROR_SUCCESS;
  if (!WriteFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
  } else if (!GetOverlappedResultEx(handle, &overlapped, &written, HID_WRITE_TIMEOUT_MS, FALSE)) {
    error = GetLastError();
    if (error == WAIT_TIMEOUT || error == ERROR_IO_INCOMPLETE) {
      // ERROR_NOT_FOUND: it completed meanwhile, and the wait below returns at once.
      CancelIoEx(handle, &overlapped);
      // The write may have completed before the cancel reached it: then it counts as done.
      error =
          GetOverlappedResult(handle, &overlapped, &written, TRUE) ? ERROR_SUCCESS : ERROR_TIMEOUT;
    }
  }
  CloseHandle(done_event);
  if (error == ERROR_SUCCESS && !hid_win::whole_report(buffer, written)) error = ERROR_GEN_FAILURE;
  return error;
}

}  // namespace

using hid_win::failed;

extern "C" {

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (dev->disconnected) return failed(dev, dev->removal_error);
  std::vector<uint8_t> buffer;
  DWORD error = ERROR_SUCCESS;
  if (!shaped(data, length, dev->caps.output_length, &buffer, &error)) return failed(dev, error);
  error = write_report(dev->handle, buffer);
  if (error != ERROR_SUCCESS) return failed(dev, error);
  return static_cast<int>(length);
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  if (dev->disconnected) return failed(dev, dev->removal_error);
  std::vector<uint8_t> buffer;
  DWORD error = ERROR_SUCCESS;
  if (!shaped(data, length, dev->caps.feature_length, &buffer, &error)) return failed(dev, error);
  if (!HidD_SetFeature(dev->handle, buffer.data(), static_cast<ULONG>(buffer.size()))) {
    return failed(dev, GetLastError());
  }
  return static_cast<int>(length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (length == 0) return failed(dev, ERROR_INVALID_PARAMETER);
  if (dev->disconnected) return failed(dev, dev->removal_error);
  if (dev->caps.feature_length == 0) return failed(dev, ERROR_INVALID_USER_BUFFER);
  std::vector<uint8_t> buffer(dev->caps.feature_length, 0);
  buffer[0] = data[0];
  if (!HidD_GetFeature(dev->handle, buffer.data(), static_cast<ULONG>(buffer.size()))) {
    return failed(dev, GetLastError());
  }
  size_t count = length < buffer.size() ? length : buffer.size();
  memcpy(data, buffer.data(), count);
  return static_cast<int>(count);
}

}  // extern "C"

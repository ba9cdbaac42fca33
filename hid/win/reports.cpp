// Output and feature reports. Windows takes every report in a buffer of exactly the collection's
// length for that kind, report id first (0 for a collection without ids): the caller's data[0] is
// that byte, so the caller's bytes go out as they are, padded with zeros to the length.
#include <string.h>

#include <vector>

#include "backend.h"
#include "common/write_wait.h"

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

// hid_cancel_writes' wake-up of a write waiting on `arg`, the handle's cancel event.
void wake_writer(void* arg) {
  SetEvent(static_cast<HANDLE>(arg));
}

// One overlapped write, bounded by `timeout_ms` and ended early by hid_cancel_writes. A write
// still running then is cancelled and waited for: the system writes its result into `overlapped`
// and reads `buffer` until the request has completed, so neither may go before. ERROR_SUCCESS or
// why it failed.
DWORD write_report(hid_device* dev, const std::vector<uint8_t>& buffer, int timeout_ms) {
  hid_common::write_waiter waiter;
  waiter.wake = wake_writer;
  waiter.arg = dev->cancel_event;
  // Unset before the waiter is entered: a cancel from now on sets it again, or is seen here.
  ResetEvent(dev->cancel_event);
  if (!hid_common::begin_write_wait(&waiter)) return ERROR_OPERATION_ABORTED;
  HANDLE done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done_event == nullptr) {
    const DWORD error = GetLastError();
    hid_common::end_write_wait(&waiter);
    return error;
  }
  OVERLAPPED overlapped;
  memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = done_event;
  DWORD written = 0;
  DWORD error = ERROR_SUCCESS;
  if (!WriteFile(dev->handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                 &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
  } else {
    HANDLE waits[2] = {done_event, dev->cancel_event};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(timeout_ms));
    if (woken == WAIT_OBJECT_0) {
      if (!GetOverlappedResult(dev->handle, &overlapped, &written, FALSE)) error = GetLastError();
    } else {
      // Timed out, cancelled, or the wait failed (and says why). ERROR_NOT_FOUND from the cancel:
      // it completed meanwhile, and the wait below returns at once.
      const DWORD why = woken == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED
                        : woken == WAIT_TIMEOUT    ? ERROR_TIMEOUT
                                                   : GetLastError();
      CancelIoEx(dev->handle, &overlapped);
      // The write may have completed before the cancel reached it: then it counts as done.
      if (GetOverlappedResult(dev->handle, &overlapped, &written, TRUE)) {
        error = ERROR_SUCCESS;
      } else {
        error = why;
      }
    }
  }
  hid_common::end_write_wait(&waiter);
  CloseHandle(done_event);
  if (error == ERROR_SUCCESS && !hid_win::whole_report(buffer, written)) error = ERROR_GEN_FAILURE;
  return error;
}

}  // namespace

using hid_win::failed;

int hid_win::write_bounded(hid_device* dev, const unsigned char* data, size_t length,
                           int timeout_ms) {
  if (dev->disconnected) return failed(dev, dev->removal_error);
  std::vector<uint8_t> buffer;
  DWORD error = ERROR_SUCCESS;
  if (!shaped(data, length, dev->caps.output_length, &buffer, &error)) return failed(dev, error);
  error = write_report(dev, buffer, timeout_ms);
  if (error != ERROR_SUCCESS) return failed(dev, error);
  return static_cast<int>(length);
}

extern "C" {

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  return hid_win::write_bounded(dev, data, length, hid_write_timeout());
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

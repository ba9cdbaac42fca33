// FormatMessageW for the system's messages: the English text Windows gives for each error code
// the stand-in sets or the backend finds, ending in CR LF as the system's messages do.
#include <cstring>
#include <iterator>

#include "win/objects.h"

namespace {

struct Message {
  DWORD code;
  const char16_t* text;
};

constexpr Message kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     u"Not enough memory resources are available to process this "
     u"command.\r\n"},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by "
     u"another process.\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
    {WAIT_TIMEOUT, u"The wait operation timed out.\r\n"},
    {ERROR_OPERATION_ABORTED,
     u"The I/O operation has been aborted because of either a thread "
     u"exit or an application request.\r\n"},
    {ERROR_IO_INCOMPLETE, u"Overlapped I/O event is not in a signaled state.\r\n"},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress.\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected.\r\n"},
    {ERROR_NOT_FOUND, u"Element not found.\r\n"},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired.\r\n"},
    {ERROR_INVALID_USER_BUFFER,
     u"The supplied user buffer is not valid for the requested "
     u"operation.\r\n"},
};

}  // namespace

// Only the system's table and only into the caller's buffer (no allocation, no inserts), as the
// backend asks. 0 with ERROR_MR_MID_NOT_FOUND for a code the stand-in has no text for, and with
// ERROR_INSUFFICIENT_BUFFER when the text and its 0 do not fit.
extern "C" DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD, LPWSTR buffer,
                                DWORD size, va_list*) {
  if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || source != nullptr ||
      buffer == nullptr) {
    sim::detail::set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const Message& message : kMessages) {
    if (message.code != message_id) continue;
    const size_t length = std::char_traits<char16_t>::length(message.text);
    if (length + 1 > size) {
      sim::detail::set_last_error(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, message.text, (length + 1) * sizeof(char16_t));
    return static_cast<DWORD>(length);
  }
  sim::detail::set_last_error(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

// The Windows host's platform name, and its standard handles made safe before anything else runs.
// Built everywhere with the other platforms' names; the handles exist only in the Windows build.
#include "host/identity.h"

const char* const kPlatformName = "windows";
const char* const kAccessDeniedHint = nullptr;

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <windows.h>

namespace {

// A handle the process can use; a launcher may pass NULL, INVALID_HANDLE_VALUE or a value that
// is no handle in this process (which a later open could then be given).
bool Usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Gives the standard handle `which` and the C runtime's descriptor `fd` over it the NUL device
// when the launcher gave none: a missing input then reads as an empty one, a missing output
// discards, and no reader's handle can ever take its place. The host reads and writes the
// descriptors; the runtime's stream for a missing handle keeps no descriptor (its _fileno is
// -2), which is why binary mode is set on the descriptors (host/framing.cpp).
void GiveNulIfMissing(DWORD which, int fd, DWORD access, int flags) {
  if (Usable(GetStdHandle(which)) && Usable(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) return;
  HANDLE nul = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return;  // nothing better to give: the host's checks decide
  int opened = _open_osfhandle(reinterpret_cast<intptr_t>(nul), flags | _O_BINARY);
  if (opened < 0) {
    CloseHandle(nul);
    return;
  }
  if (opened != fd) {
    _dup2(opened, fd);
    _close(opened);
  }
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// Before main, and so before the host opens anything: the C runtime has set up descriptors 0, 1
// and 2 from the standard handles by then.
const bool standard_handles_ready = [] {
  GiveNulIfMissing(STD_INPUT_HANDLE, 0, GENERIC_READ, _O_RDONLY);
  GiveNulIfMissing(STD_OUTPUT_HANDLE, 1, GENERIC_WRITE, _O_WRONLY);
  GiveNulIfMissing(STD_ERROR_HANDLE, 2, GENERIC_WRITE, _O_WRONLY);
  return true;
}();

}  // namespace

#endif  // _WIN32

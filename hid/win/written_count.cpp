// The one rule for whether a written count completes an output report.
#include "backend.h"

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

namespace hid_win {

// Windows counts the whole report, id byte included. Wine 8's HID class driver leaves out the id
// byte of a numbered report (63 for a 64-byte report 1; a report 0 it counts whole): that one
// count is taken, and only under Wine. Any other short count is a report that did not go out
// whole.
bool whole_report(const std::vector<uint8_t>& buffer, DWORD written) {
  if (written == buffer.size()) return true;
  const bool numbered = !buffer.empty() && buffer[0] != 0;
  return numbered && written + 1 == buffer.size() && under_wine();
}

}  // namespace hid_win

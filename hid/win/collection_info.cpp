// What a collection tells about itself: its capabilities, its interface number, its strings.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "backend.h"
#include "text.h"

namespace hid_win {

namespace {

// Gives -1 for the string's ending 0 as well, which is what lets interface_number stop at the end
// of a path.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool read_caps(HANDLE handle, Caps* caps) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(handle, &preparsed)) return false;
  HIDP_CAPS found;
  bool ok = HidP_GetCaps(preparsed, &found) == HIDP_STATUS_SUCCESS;
  // Freed before the result is looked at, so both outcomes release it. On failure `caps` is left
  // untouched, and describe relies on that for its zeros.
  HidD_FreePreparsedData(preparsed);
  if (!ok) return false;
  caps->usage_page = found.UsagePage;
  caps->usage = found.Usage;
  caps->input_length = found.InputReportByteLength;
  caps->output_length = found.OutputReportByteLength;
  caps->feature_length = found.FeatureReportByteLength;
  return true;
}

int interface_number(const char* path) {
  for (const char* at = path; (at = strchr(at, '&')) != nullptr; ++at) {
    // The tests run left to right and stop at the first mismatch, so a path ending just after '&'
    // is not read past its 0.
    if (tolower(static_cast<unsigned char>(at[1])) != 'm' ||
        tolower(static_cast<unsigned char>(at[2])) != 'i' || at[3] != '_') {
      continue;
    }
    int high = hex_digit(at[4]);
    // The second digit is read only after a valid first. "&mi_0A" gives 0 * 16 + 10 = 10; without
    // two digits the search goes on at the next '&'.
    int low = high < 0 ? -1 : hex_digit(at[5]);
    if (low >= 0) return high * 16 + low;
  }
  return -1;
}

wchar_t* wide_copy(const WCHAR* units, size_t count) {
  std::wstring text = text_of<wchar_t>(units, count);
  // One unit more than the text, for the 0 that c_str() supplies to the copy.
  wchar_t* copy = static_cast<wchar_t*>(malloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

void copy_to(const WCHAR* units, size_t count, wchar_t* out, size_t maxlen) {
  std::wstring text = text_of<wchar_t>(units, count);
  // `maxlen` must be at least 1: the subtraction is unsigned, and 0 would wrap to a huge limit.
  size_t n = fitting_units(text, maxlen - 1);
  memcpy(out, text.data(), n * sizeof(wchar_t));
  out[n] = 0;
}

}  // namespace hid_win

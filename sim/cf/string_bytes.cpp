// CFStringGetBytes for the one encoding the backend converts to, UTF-32 little-endian.
#include "cf/cf_internal.h"

namespace {

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

void put_utf32le(UInt8* out, char32_t point) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<UInt8>(point >> (8 * k));
}

}  // namespace

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
  // Explicitly little-endian UTF-32 carries no byte-order mark, external or not.
  (void)isExternalRepresentation;
  const std::u16string& units =
      cfsim_as<const __CFString>(theString, cfsim_type_string, "CFStringGetBytes")->units;
  CFIndex size = static_cast<CFIndex>(units.size());
  if (range.location < 0 || range.length < 0 || range.location > size ||
      range.length > size - range.location) {
    cfsim_fail("CFStringGetBytes", "range out of bounds");
  }
  CFIndex at = range.location;
  CFIndex end = range.location + range.length;
  CFIndex written = 0;
  if (encoding == kCFStringEncodingUTF32LE) {
    while (at < end) {
      // A pair is converted only whole and only when both halves lie in the range.
      bool pair = is_high_surrogate(units[at]) && at + 1 < end && is_low_surrogate(units[at + 1]);
      char32_t point = units[at];
      if (pair) {
        point = 0x10000 + ((char32_t(units[at]) - 0xd800) << 10) + (units[at + 1] - 0xdc00);
      } else if (is_high_surrogate(units[at]) || is_low_surrogate(units[at])) {
        if (lossByte == 0) break;
        point = lossByte;
      }
      if (buffer != nullptr) {
        if (written + 4 > maxBufLen) break;  // never a partial character
        put_utf32le(buffer + written, point);
      }
      written += 4;
      at += pair ? 2 : 1;
    }
  }
  if (usedBufLen != nullptr) *usedBufLen = written;
  return at - range.location;
}

// sysfs gives strings as UTF-8 (the kernel converts USB string descriptors); the contract's
// wide strings hold code points.
#include "node_info.h"

namespace hid_linux {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Length of the sequence that `lead` starts and the range allowed for the byte after it, which
// keeps out overlong forms, surrogates and values above U+10FFFF. 0 for a byte that starts none.
size_t sequence_length(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

}  // namespace

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size() && out.size() < kMaxStringLength) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    unsigned char low, high;
    size_t length = sequence_length(lead, &low, &high);
    if (length == 1) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short becomes one U+FFFD.
    uint32_t code = length == 0 ? 0 : lead & (0xFF >> (length + 1));
    size_t taken = 1;
    while (length > 0 && taken < length && i + taken < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + taken]);
      if (next < low || next > high) break;
      code = (code << 6) | (next & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    out.push_back(length > 0 && taken == length ? static_cast<wchar_t>(code) : kReplacement);
    i += taken;
  }
  return out;
}

}  // namespace hid_linux

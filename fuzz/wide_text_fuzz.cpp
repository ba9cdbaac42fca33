// wstring_to_utf8 against two independent readings of the UTF-8 it must produce: the C
// library's own converter (iconv from UTF-32), and a strict decoder written here that must give
// back exactly the code points that went in. A string with any element that is no Unicode
// scalar value must give "INVALIDSTRING" and nothing else.
#include <errno.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host_seam.h"
#include "readers/device_list.h"

namespace {

bool IsScalarValue(uint32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Elements spread over the ranges that take one to four bytes, their edges, and the values
// that are no scalar value, so that most strings are neither all ASCII nor all invalid.
uint32_t Element(FuzzedDataProvider& in) {
  static const uint32_t kEdges[] = {0,        0x7F,     0x80,       0x7FF,      0x800,
                                    0xD7FF,   0xD800,   0xDBFF,     0xDC00,     0xDFFF,
                                    0xE000,   0xFFFD,   0xFFFE,     0xFFFF,     0x10000,
                                    0x10FFFF, 0x110000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return in.ConsumeIntegral<uint32_t>();
    case 1:
      return in.PickValueInArray(kEdges);
    case 2:
      return in.ConsumeIntegralInRange<uint32_t>(0x80, 0x7FF);
    case 3:
      return in.ConsumeIntegralInRange<uint32_t>(0x800, 0xFFFF);
    case 4:
      return in.ConsumeIntegralInRange<uint32_t>(0x10000, 0x10FFFF);
    default:
      return in.ConsumeIntegralInRange<uint32_t>(1, 0x7F);
  }
}

// The C library's conversion; false when it refuses the text.
bool Iconv(const std::vector<uint32_t>& code_points, std::string* out) {
  static iconv_t converter = iconv_open("UTF-8", "UTF-32LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) fuzz::Fail("no UTF-32LE to UTF-8 converter");
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> in;
  for (uint32_t c : code_points) {
    for (int shift = 0; shift < 32; shift += 8) in.push_back(static_cast<char>(c >> shift));
  }
  out->assign(code_points.size() * 4 + 4, '\0');
  char* from = in.data();
  size_t from_left = in.size();
  char* to = &(*out)[0];
  size_t to_left = out->size();
  if (iconv(converter, &from, &from_left, &to, &to_left) == static_cast<size_t>(-1)) return false;
  out->resize(out->size() - to_left);
  return true;
}

// Strict decoding: shortest forms only, no surrogates, nothing past 0x10FFFF.
bool Decode(const std::string& bytes, std::vector<uint32_t>* out) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t lead = static_cast<uint8_t>(bytes[i]);
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x6  ? 1
                : (lead >> 4) == 0xE  ? 2
                : (lead >> 3) == 0x1E ? 3
                                      : -1;
    if (extra < 0 || bytes.size() - i <= static_cast<size_t>(extra)) return false;
    uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      uint8_t next = static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra] || !IsScalarValue(c)) return false;
    out->push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<uint32_t> code_points;
  std::wstring text;
  bool valid = true;
  while (in.remaining_bytes() > 0) {
    uint32_t c = Element(in);
    code_points.push_back(c);
    text.push_back(static_cast<wchar_t>(c));
    valid = valid && IsScalarValue(c);
  }

  std::string utf8 = wstring_to_utf8(text);
  if (!valid) {
    if (utf8 != "INVALIDSTRING") fuzz::Fail("invalid text converted to %zu bytes", utf8.size());
    std::string ignored;
    if (Iconv(code_points, &ignored)) fuzz::Fail("iconv took text we call invalid");
    return 0;
  }
  std::string expected;
  if (!Iconv(code_points, &expected)) fuzz::Fail("iconv refused valid text (errno %d)", errno);
  if (utf8 != expected) fuzz::Fail("%zu bytes, iconv gives %zu", utf8.size(), expected.size());
  std::vector<uint32_t> decoded;
  if (!Decode(utf8, &decoded) || decoded != code_points) fuzz::Fail("does not decode back");
  return 0;
}

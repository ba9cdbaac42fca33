// What a device tells the Windows backend, from one input: UTF-16 text of any units, lengths and
// cuts (text.h, the string calls), device paths and their interface numbers, and collections on
// the Windows stand-in with every property of any value or type, or missing: ids, usages, report
// sizes and ids, strings longer than any buffer. Each collection is listed by hid_enumerate,
// opened when the system lets it be, asked for its strings with buffers of any length, closed.
//
// Checked against a reading of the rules made here: characters are kept whole, at most 255 of
// them, a pair never split by a cut, the 16-bit and the 32-bit forms agree; each record holds
// what the collection says, cast as the platform casts it; nothing of the stand-in is left alive.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "bus/bus.h"
#include "fail.h"
#include "hid.h"
#include "text.h"
#include "win/win_sim.h"

namespace {

using hid_win::is_high_surrogate;
using hid_win::is_low_surrogate;

// Units biased to the ones that matter: surrogates of both halves, 0, the edges.
uint16_t Unit(FuzzedDataProvider& in) {
  static const uint16_t kEdges[] = {0,      0x41,   0x7F,   0xD7FF, 0xD800, 0xDBFF,
                                    0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.PickValueInArray(kEdges);
    case 1:
      return in.ConsumeIntegralInRange<uint16_t>(0xD800, 0xDFFF);
    case 2:
      return in.ConsumeIntegralInRange<uint16_t>(0x20, 0x7E);
    default:
      return in.ConsumeIntegral<uint16_t>();
  }
}

std::u16string Units(FuzzedDataProvider& in, size_t max) {
  std::u16string units(in.ConsumeIntegralInRange<size_t>(0, max), u'\0');
  for (char16_t& unit : units) unit = Unit(in);
  return units;
}

// The characters of `units` as read here: a high surrogate and a low one make one character,
// anything else is one by itself; reading stops at a 0, after `count` units, or at `max`.
std::u32string Characters(const char16_t* units, size_t count, size_t max) {
  std::u32string out;
  size_t i = 0;
  while (i < count && units[i] != 0 && out.size() < max) {
    char32_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      out += char32_t(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      i += 2;
    } else {
      out += unit;
      i += 1;
    }
  }
  return out;
}

std::u16string Utf16(const std::u32string& characters) {
  std::u16string out;
  for (char32_t c : characters) {
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

void CheckText(FuzzedDataProvider& in) {
  std::u16string units = Units(in, 600);
  // Exactly as long as `count` says: a read past it shows under ASan.
  size_t count = in.ConsumeIntegralInRange<size_t>(0, units.size());
  std::vector<WCHAR> buffer(units.begin(), units.begin() + long(count));
  const WCHAR* at = buffer.empty() ? nullptr : buffer.data();
  size_t max = in.ConsumeBool() ? hid_win::kMaxStringCharacters : in.ConsumeIntegralInRange(0, 300);

  std::u32string wide = hid_win::text_of<char32_t>(at, count, max);
  std::u16string narrow = hid_win::text_of<char16_t>(at, count, max);
  if (wide != Characters(units.data(), count, max)) fuzz::Fail("32-bit text other than read here");
  if (narrow != Utf16(wide)) fuzz::Fail("16-bit text is not the 32-bit text's units");
  if (units.compare(0, narrow.size(), narrow) != 0) fuzz::Fail("text is no prefix of the units");

  // A cut to `room` units keeps as many as fit, less one only where a pair would be split.
  size_t room = in.ConsumeIntegralInRange<size_t>(0, 600);
  size_t fit = hid_win::fitting_units(narrow, room);
  bool splits = room > 0 && room < narrow.size() && is_high_surrogate(narrow[room - 1]) &&
                is_low_surrogate(narrow[room]);
  size_t want = narrow.size() <= room ? narrow.size() : splits ? room - 1 : room;
  if (fit != want)
    fuzz::Fail("%zu of %zu units fit in %zu, expected %zu", fit, narrow.size(), room, want);
  if (hid_win::fitting_units(wide, room) != std::min(wide.size(), room))
    fuzz::Fail("code points cut other than by count");

  // Into a caller's buffer of exactly `maxlen` characters.
  size_t maxlen = in.ConsumeIntegralInRange<size_t>(1, 300);
  std::vector<wchar_t> out(maxlen, L'\x5A5A');
  hid_win::copy_to(at, count, out.data(), maxlen);
  std::u32string kept = Characters(units.data(), count, hid_win::kMaxStringCharacters);
  size_t n = std::min(kept.size(), maxlen - 1);
  for (size_t i = 0; i < n; ++i)
    if (char32_t(out[i]) != kept[i]) fuzz::Fail("copy differs at %zu", i);
  if (out[n] != 0) fuzz::Fail("copy not ended at %zu", n);

  wchar_t* copy = hid_win::wide_copy(at, count);
  if (copy == nullptr || std::u32string(copy, copy + wcslen(copy)) != kept)
    fuzz::Fail("wide copy other than read here");
  free(copy);
}

// "&mi_" (m and i in any case), then two hex digits of any case; the first such one counts.
int InterfaceHere(const std::string& text) {
  const char* p = text.c_str();  // a path ends at its first 0
  size_t n = strlen(p);
  auto hex = [](char c) {
    char lower = char(c | 0x20);
    return c >= '0' && c <= '9' ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
  };
  for (size_t at = 0; at + 5 < n; ++at) {
    if (p[at] != '&' || (p[at + 1] | 0x20) != 'm' || (p[at + 2] | 0x20) != 'i' || p[at + 3] != '_')
      continue;
    int high = hex(p[at + 4]), low = hex(p[at + 5]);
    if (high >= 0 && low >= 0) return high * 16 + low;
  }
  return -1;
}

// ---- Collections on the stand-in -----------------------------------------------------------

const char* const kNumbers[] = {
    "VendorID",     "ProductID",          "VersionNumber",       "PrimaryUsagePage",
    "PrimaryUsage", "MaxInputReportSize", "MaxOutputReportSize", "MaxFeatureReportSize",
    "ReportID"};
const char* const kStrings[] = {"Manufacturer", "Product", "SerialNumber"};

long long Number(FuzzedDataProvider& in) {
  static const long long kEdges[] = {0,       1,       -1,        2,         6,           0xFF,
                                     0x100,   0x0ACD,  0xFF00,    0xFFFF,    0x10000,     -0x10000,
                                     INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN, 0xFFFFFFFFLL};
  return in.ConsumeBool() ? in.PickValueInArray(kEdges) : in.ConsumeIntegral<long long>();
}

std::string Path(FuzzedDataProvider& in, int index) {
  static const char* const kMarks[] = {"&mi_00", "&MI_01", "&Mi_0f", "&mi_",    "&mi_0",
                                       "&mi_zz", "&mj_01", "&mi-01", "&&mi_a1", ""};
  std::string path = "\\\\?\\hid#vid_0acd&pid_3820" + std::string(in.PickValueInArray(kMarks)) +
                     in.ConsumeRandomLengthString(40);
  path = path.substr(0, path.find('\0'));
  return path + "#" + std::to_string(index);  // one collection per path
}

sim::Collection MakeCollection(FuzzedDataProvider& in, int index) {
  sim::Collection c;
  c.path = Path(in, index);
  for (const char* name : kNumbers) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        break;  // missing
      case 1:
        c.props[name] = Units(in, 4);  // the wrong type
        break;
      default:
        c.props[name] = Number(in);
    }
  }
  for (const char* name : kStrings) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        break;
      case 1:
        c.props[name] = Number(in);
        break;
      case 2:  // longer than any buffer the backend offers, or just about as long
        c.props[name] = std::u16string(in.ConsumeIntegralInRange<size_t>(2040, 2100), u'x');
        break;
      default:
        c.props[name] = Units(in, 300);
    }
  }
  return c;
}

long long NumberOf(const sim::Collection& c, const char* name) {
  auto it = c.props.find(name);
  const long long* value = it != c.props.end() ? std::get_if<long long>(&it->second) : nullptr;
  return value != nullptr ? *value : 0;
}

// A string as the backend must hold it: none when the device has none, or when it and its 0
// do not fit the backend's buffer (the platform then gives nothing).
std::u32string StringOf(const sim::Collection& c, const char* name, size_t max) {
  auto it = c.props.find(name);
  const std::u16string* text =
      it != c.props.end() ? std::get_if<std::u16string>(&it->second) : nullptr;
  if (text == nullptr || text->size() + 1 > hid_win::kStringUnits) return U"";
  return Characters(text->c_str(), text->size() + 1, max);
}

std::u32string Wide(const wchar_t* text) {
  return text == nullptr ? U"<null>" : std::u32string(text, text + wcslen(text));
}

void CheckRecord(const hid_device_info* r, const sim::Collection& c) {
  auto low16 = [&](const char* name) { return static_cast<unsigned short>(NumberOf(c, name)); };
  if (r->vendor_id != low16("VendorID") || r->product_id != low16("ProductID") ||
      r->release_number != low16("VersionNumber"))
    fuzz::Fail("%s: ids or release other than the device's", r->path);
  if (r->usage_page != low16("PrimaryUsagePage") || r->usage != low16("PrimaryUsage"))
    fuzz::Fail("%s: usage %04x:%04x other than the device's", r->path, r->usage_page, r->usage);
  if (r->interface_number != InterfaceHere(*c.path))
    fuzz::Fail("%s: interface %d, read here %d", r->path, r->interface_number,
               InterfaceHere(*c.path));
  const size_t max = hid_win::kMaxStringCharacters;
  if (Wide(r->manufacturer_string) != StringOf(c, "Manufacturer", max) ||
      Wide(r->product_string) != StringOf(c, "Product", max) ||
      Wide(r->serial_number) != StringOf(c, "SerialNumber", max))
    fuzz::Fail("%s: a string other than the device's", r->path);
}

// The system holds keyboards and mice: no one else may open them for reading and writing.
bool HeldBySystem(const sim::Collection& c) {
  return NumberOf(c, "PrimaryUsagePage") == 1 &&
         (NumberOf(c, "PrimaryUsage") == 6 || NumberOf(c, "PrimaryUsage") == 2);
}

void CheckOpen(FuzzedDataProvider& in, const sim::Collection& c) {
  hid_device* dev = hid_open_path(c.path->c_str());
  if ((dev != nullptr) == HeldBySystem(c)) fuzz::Fail("%s: open %p", c.path->c_str(), (void*)dev);
  if (dev == nullptr) return;
  using Getter = int (*)(hid_device*, wchar_t*, size_t);
  const Getter kGetters[] = {hid_get_manufacturer_string, hid_get_product_string,
                             hid_get_serial_number_string};
  for (int k = 0; k < 3; ++k) {
    size_t maxlen = in.ConsumeIntegralInRange<size_t>(0, 300);
    std::vector<wchar_t> buffer(maxlen + 1, L'\x5A5A');  // one more, to see it untouched
    int result = kGetters[k](dev, buffer.data(), maxlen);
    auto it = c.props.find(kStrings[k]);
    const std::u16string* text =
        it != c.props.end() ? std::get_if<std::u16string>(&it->second) : nullptr;
    bool gives = text != nullptr && text->size() + 1 <= hid_win::kStringUnits;
    if (maxlen == 0) {
      if (result != 0 || buffer[0] != L'\x5A5A') fuzz::Fail("a buffer of 0 written to");
      continue;
    }
    if (result != (gives ? 0 : -1)) fuzz::Fail("%s: string %d gave %d", c.path->c_str(), k, result);
    std::u32string want = StringOf(c, kStrings[k], hid_win::kMaxStringCharacters);
    want.resize(std::min(want.size(), maxlen - 1));
    if (Wide(buffer.data()) != want)
      fuzz::Fail("%s: string %d cut other than read here", c.path->c_str(), k);
    if (buffer[maxlen] != L'\x5A5A') fuzz::Fail("written past a buffer of %zu", maxlen);
  }
  // The stand-in keeps no string table: every index is unknown, a negative one refused at once.
  int index = in.ConsumeIntegralInRange(-2, 3);
  size_t maxlen = in.ConsumeIntegralInRange<size_t>(0, 8);
  std::vector<wchar_t> buffer(maxlen + 1, L'\x5A5A');
  int result = hid_get_indexed_string(dev, index, buffer.data(), maxlen);
  if (maxlen == 0 ? result != 0 || buffer[0] != L'\x5A5A' : result != -1 || buffer[0] != 0)
    fuzz::Fail("indexed string %d into %zu gave %d", index, maxlen, result);
  hid_close(dev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CheckText(in);
  std::string path = in.ConsumeRandomLengthString(64);
  std::vector<char> exact(path.begin(), path.end());
  exact.push_back('\0');
  int number = hid_win::interface_number(exact.data());
  if (number != InterfaceHere(path.c_str())) fuzz::Fail("interface %d of %s", number, path.c_str());

  sim::reset();
  std::vector<sim::Collection> plugged;
  int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    plugged.push_back(MakeCollection(in, i));
    sim::plug(plugged.back());
  }
  hid_device_info* list = hid_enumerate(0, 0);
  size_t listed = 0;
  for (const hid_device_info* r = list; r != nullptr; r = r->next, ++listed) {
    const sim::Collection* c = nullptr;
    for (const sim::Collection& p : plugged)
      if (*p.path == r->path) c = &p;
    if (c == nullptr) fuzz::Fail("listed %s, never plugged", r->path);
    CheckRecord(r, *c);
  }
  hid_free_enumeration(list);
  if (listed != plugged.size()) fuzz::Fail("%zu listed of %zu", listed, plugged.size());
  for (const sim::Collection& c : plugged) CheckOpen(in, c);
  hid_exit();
  sim::reset();
  if (sim::win_live_objects() != 0)
    fuzz::Fail("%ld objects of the stand-in alive", sim::win_live_objects());
  return 0;
}

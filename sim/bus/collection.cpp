// Collections and the text conversions between the UTF-8 of tests and files and the UTF-16 code
// units that CFString holds.
#include "bus/bus.h"
#include "bus/wire.h"

namespace sim {

namespace {

void append_utf16(std::u16string& out, uint32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  // Code points past U+FFFF need a surrogate pair, ten bits in each half: U+1F600 less 0x10000 is
  // 0xF600, which gives 0xD83D and 0xDE00.
  code_point -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

// Does no checking of its own: a surrogate would be encoded as three bytes, so the caller must
// have combined or refused surrogates first.
void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; a malformed one yields U+FFFD and skips one byte.
uint32_t next_code_point(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // The lead byte's high bits give the number of continuation bytes; 0 marks a byte that cannot
  // start a sequence, such as a stray 0x80.
  const int extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
  // `i + extra` is the index of the sequence's last byte, so a sequence cut off by the end of the
  // text is caught before any read past it.
  if (extra == 0 || i + extra >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead: five, four or three for one, two or three extra bytes. E2
  // 82 AC starts with 2 and grows to 0x82, then 0x20AC.
  uint32_t code_point = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest code point each length may carry, indexed by `extra`; it refuses overlong forms,
  // such as C0 80 for zero.
  static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  const bool valid = code_point >= kMinimum[extra] && code_point <= 0x10FFFF &&
                     (code_point < 0xD800 || code_point > 0xDFFF);
  // A refused sequence gives up only its lead byte, so decoding resumes at the next one: C0 80
  // yields two U+FFFD.
  i += valid ? extra + 1 : 1;
  return valid ? code_point : 0xFFFD;
}

}  // namespace

std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  // The loop has no increment because next_code_point moves `i` on by at least one byte, even for
  // malformed input.
  for (size_t i = 0; i < utf8.size();) append_utf16(out, next_code_point(utf8, i));
  return out;
}

// Strict where utf16 is lenient: an unpaired surrogate makes the whole result nullopt instead of a
// replacement character.
std::optional<std::string> wire::utf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // `++i` consumes the low half too, so the loop does not meet it again as an unpaired one.
      // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, unit);
  }
  return out;
}

Collection make_collection(const std::string& path, int vendor_id, int product_id, int usage_page,
                           int usage, const std::string& product, const std::string& manufacturer,
                           const std::string& serial, int max_input_report_size,
                           int version_number) {
  Collection c;
  // The path is set even when the text is empty; a collection without one has to be built by hand.
  c.path = path;
  c.props["VendorID"] = vendor_id;
  c.props["ProductID"] = product_id;
  c.props["PrimaryUsagePage"] = usage_page;
  c.props["PrimaryUsage"] = usage;
  c.props["VersionNumber"] = version_number;
  c.props["MaxInputReportSize"] = max_input_report_size;
  // An empty text means the device does not report that string at all.
  if (!product.empty()) c.props["Product"] = utf16(product);
  if (!manufacturer.empty()) c.props["Manufacturer"] = utf16(manufacturer);
  if (!serial.empty()) c.props["SerialNumber"] = utf16(serial);
  return c;
}

}  // namespace sim

// CFString: UTF-16 code units, as on the platform. Made from ASCII text, from code units handed
// out by the bus, or as interned constants for CFSTR literals.
#include <map>
#include <mutex>

#include "cf/cf_internal.h"

namespace {

std::mutex constants_mutex;  // guards constants

// Interned constant strings by their literal text; never freed.
std::map<std::string, __CFString*>& constants() {
  static auto* table = new std::map<std::string, __CFString*>;
  return *table;
}

// Length of the UTF-8 sequence a byte starts, 0 for a byte that cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 0;
}

// The code point of the well-formed sequence of `length` bytes at `at`, or -1.
long decode_sequence(const std::string& text, size_t at, size_t length) {
  static const long shortest[] = {0, 0, 0x80, 0x800, 0x10000};  // smaller ones are overlong
  if (length == 0 || at + length > text.size()) return -1;
  long point = static_cast<unsigned char>(text[at]) & (0xff >> (length + (length > 1)));
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return -1;
    point = (point << 6) | (next & 0x3f);
  }
  bool surrogate = point >= 0xd800 && point <= 0xdfff;
  return point < shortest[length] || point > 0x10ffff || surrogate ? -1 : point;
}

// Decodes UTF-8 literal text; a byte that starts no well-formed sequence becomes U+FFFD.
std::u16string decode_utf8(const std::string& text) {
  std::u16string units;
  for (size_t at = 0; at < text.size();) {
    size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    long point = decode_sequence(text, at, length);
    if (point < 0) {
      units.push_back(u'\ufffd');
      at += 1;
    } else if (point >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xd800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + ((point - 0x10000) & 0x3ff)));
      at += length;
    } else {
      units.push_back(static_cast<char16_t>(point));
      at += length;
    }
  }
  return units;
}

}  // namespace

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");

void cfsim_string_finalize(cfsim_object* object) {
  delete reinterpret_cast<__CFString*>(object);
}

CFStringRef cfsim_string_create(const std::u16string& units) {
  auto* string = new __CFString{{}, units};
  cfsim_init_object(&string->header, cfsim_type_string);
  return string;
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
  if (cStr == nullptr) cfsim_fail("CFSTR", "null text");
  std::lock_guard<std::mutex> lock(constants_mutex);
  __CFString*& string = constants()[cStr];
  if (string == nullptr) {
    string = new __CFString{{}, decode_utf8(cStr)};
    string->header.type = cfsim_type_string;
    string->header.refs.store(1, std::memory_order_relaxed);
    string->header.constant = true;
  }
  return string;
}

CFTypeID CFStringGetTypeID(void) {
  return cfsim_type_string;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
  (void)alloc;
  if (cStr == nullptr || encoding != kCFStringEncodingASCII) return nullptr;
  std::u16string units;
  for (const char* c = cStr; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x80) return nullptr;  // not ASCII: the platform refuses the text
    units.push_back(byte);
  }
  return cfsim_string_create(units);
}

CFIndex CFStringGetLength(CFStringRef theString) {
  return static_cast<CFIndex>(
      cfsim_as<const __CFString>(theString, cfsim_type_string, "CFStringGetLength")->units.size());
}

std::u16string cfsim_string_units(CFStringRef string) {
  return cfsim_as<const __CFString>(string, cfsim_type_string, "cfsim_string_units")->units;
}

bool cfsim_string_equal(CFStringRef a, CFStringRef b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return cfsim_as<const __CFString>(a, cfsim_type_string, "cfsim_string_equal")->units ==
         cfsim_as<const __CFString>(b, cfsim_type_string, "cfsim_string_equal")->units;
}

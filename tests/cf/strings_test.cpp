// CFString: creation from ASCII, lengths in UTF-16 code units, and conversion to UTF-32LE.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cf/cf_sim.h"

namespace {

// The bytes of `points` as UTF-32LE.
std::vector<UInt8> utf32le(const std::u32string& points) {
  std::vector<UInt8> bytes;
  for (char32_t point : points) {
    // Lowest byte first: U+1F600 is 0x0001F600 and gives 00 F6 01 00.
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<UInt8>(point >> (8 * k)));
  }
  return bytes;
}

// One row of the table: the input string, the arguments of the call, and what it must return and
// write. The range and converted count UTF-16 units, while max_bytes counts output bytes, four to
// a character.
struct Conversion {
  const char* name;
  std::u16string units;
  // May cut a pair in half. In a, D83D, DE00, b the range {0, 2} covers a and the lone D83D, which
  // comes out as the loss byte, giving "a?" with both units counted as converted.
  CFRange range;
  UInt8 loss_byte;
  // Only whole characters are written: 11 bytes hold two characters in 8 bytes and leave 3 unused.
  // With 7 bytes, "a" takes 4 and the pair after it does not fit, so one unit is converted.
  CFIndex max_bytes;
  CFIndex converted;       // code units
  std::u32string written;  // characters, as bytes: utf32le(written)
};

// U+1F600 is the pair D83D DE00; U+10348 is D800 DF48.
const Conversion conversions[] = {
    {"ascii", u"Augusta", {0, 7}, '?', 64, 7, U"Augusta"},
    {"bmp beyond latin", u"K\u00e4rt\u20ac", {0, 5}, '?', 64, 5, U"K\u00e4rt\u20ac"},
    {"pair is two units, one character", u"a\U0001F600b", {0, 4}, '?', 64, 4, U"a\U0001F600b"},
    {"two pairs", u"\U00010348\U0001F600", {0, 4}, '?', 64, 4, U"\U00010348\U0001F600"},
    {"range ends inside a pair", u"a\U0001F600b", {0, 2}, '?', 64, 2, U"a?"},
    {"range starts inside a pair", u"a\U0001F600b", {2, 2}, '?', 64, 2, U"?b"},
    {"middle of the string", u"xyz\U0001F600", {1, 4}, '?', 64, 4, U"yz\U0001F600"},
    {"lone high surrogate", {u'a', u'\xd83d', u'b'}, {0, 3}, '?', 64, 3, U"a?b"},
    {"lone low surrogate", {u'a', u'\xde00', u'b'}, {0, 3}, '?', 64, 3, U"a?b"},
    {"loss byte 0 stops at a lone unit", {u'a', u'b', u'\xde00', u'c'}, {0, 4}, 0, 64, 2, U"ab"},
    {"buffer holds two characters", u"abcd", {0, 4}, '?', 8, 2, U"ab"},
    {"buffer never splits a character", u"abcd", {0, 4}, '?', 11, 2, U"ab"},
    {"buffer too small for a pair", u"a\U0001F600", {0, 3}, '?', 7, 1, U"a"},
    {"no room", u"abc", {0, 3}, '?', 0, 0, U""},
    {"empty range", u"abc", {1, 0}, '?', 64, 0, U""},
};

// googletest finds this by argument-dependent lookup and prints the row's name in messages;
// without it a row would be shown as raw bytes.
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.name;
}

class StringConversion : public testing::TestWithParam<Conversion> {};

TEST_P(StringConversion, ConvertsUnitsWithinRangeAndBuffer) {
  const Conversion& c = GetParam();
  CFStringRef string = cfsim_string_create(c.units);
  // Filled with a marker so that a write past the reported length shows. The longest output in the
  // table is 7 characters, 28 bytes, so buffer[used] stays inside the 64.
  std::vector<UInt8> buffer(64, 0xee);
  CFIndex used = -1;
  CFIndex converted = CFStringGetBytes(string, c.range, kCFStringEncodingUTF32LE, c.loss_byte,
                                       false, buffer.data(), c.max_bytes, &used);
  EXPECT_EQ(converted, c.converted);
  std::vector<UInt8> expected = utf32le(c.written);
  ASSERT_EQ(used, static_cast<CFIndex>(expected.size()));
  EXPECT_EQ(std::vector<UInt8>(buffer.begin(), buffer.begin() + used), expected);
  EXPECT_EQ(buffer[used], 0xee) << "wrote past the bytes it reported";

  // A null buffer measures the same conversion without a limit.
  CFIndex measured = -1;
  CFIndex measured_units = CFStringGetBytes(string, c.range, kCFStringEncodingUTF32LE, c.loss_byte,
                                            false, nullptr, 0, &measured);
  // Rows with the full 64 bytes are not cut short by the buffer, so measuring must agree exactly.
  // Smaller limits may cut the output: "no room" writes 0 bytes but measures 12.
  if (c.max_bytes >= 64) {
    EXPECT_EQ(measured_units, converted);
    EXPECT_EQ(measured, used);
  } else {
    EXPECT_GE(measured, used);
  }
  CFRelease(string);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringConversion, testing::ValuesIn(conversions),
                         [](const testing::TestParamInfo<Conversion>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite, so row names must stay distinct after this
                           // replacement. The cast is needed because isalnum is undefined for
                           // negative char values.
                           for (const char* c = info.param.name; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(Strings, LengthCountsCodeUnits) {
  CFStringRef string = cfsim_string_create(u"a\U0001F600\u00e4");
  // One unit for a, two for the pair, one for U+00E4.
  EXPECT_EQ(CFStringGetLength(string), 4);
  EXPECT_EQ(cfsim_string_units(string), u"a\U0001F600\u00e4");
  CFRelease(string);
}

TEST(Strings, CreateFromAsciiMakesANewString) {
  long start = cfsim_live_objects();
  CFStringRef string =
      CFStringCreateWithCString(kCFAllocatorDefault, "ORBLHID_0x1234", kCFStringEncodingASCII);
  ASSERT_NE(string, nullptr);
  // Counts are compared with the one taken at the start, so objects left alive by earlier code do
  // not matter.
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  EXPECT_EQ(cfsim_string_units(string), u"ORBLHID_0x1234");
  EXPECT_EQ(CFGetTypeID(string), CFStringGetTypeID());
  CFRelease(string);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Strings, CreateRefusesWhatIsNotAscii) {
  long start = cfsim_live_objects();
  // The bytes C3 and A4 lie above 0x7F, so they are not ASCII.
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "K\xc3\xa4rt", kCFStringEncodingASCII),
            nullptr);
  // Here the text is plain ASCII and the encoding alone causes the refusal.
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "text", kCFStringEncodingUTF32LE),
            nullptr);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Strings, EqualityIsByContent) {
  CFStringRef made = cfsim_string_create(u"Product");
  EXPECT_TRUE(cfsim_string_equal(made, CFSTR("Product")));
  EXPECT_FALSE(cfsim_string_equal(made, CFSTR("Products")));
  EXPECT_FALSE(cfsim_string_equal(made, nullptr));
  CFRelease(made);
}

TEST(Strings, ConstantStringsDecodeUtf8) {
  // Constant strings are not released, unlike those from the create functions.
  EXPECT_EQ(cfsim_string_units(CFSTR("K\xc3\xa4rt \xf0\x9f\x98\x80")), u"K\u00e4rt \U0001F600");
  // A byte that starts no well-formed sequence stands for one replacement character.
  EXPECT_EQ(cfsim_string_units(CFSTR("a\xff"
                                     "b\xe2\x82")),
            u"a\ufffdb\ufffd\ufffd");
  EXPECT_EQ(cfsim_string_units(CFSTR("\xc0\xaf")), u"\ufffd\ufffd");  // overlong
}

TEST(StringsDeathTest, RangeOutOfBoundsEndsTheProcess) {
  // This style starts the test binary anew for each death check instead of only forking, so the
  // child does not depend on the state of other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CFStringRef string = cfsim_string_create(u"abc");
  UInt8 buffer[64];
  CFIndex used = 0;
  // Start 1 plus length 3 is 4, one past the three units of the string.
  EXPECT_DEATH(CFStringGetBytes(string, CFRangeMake(1, 3), kCFStringEncodingUTF32LE, '?', false,
                                buffer, sizeof buffer, &used),
               "range out of bounds");
  // The end, -1 + 1 = 0, lies within the string, so a check of the end alone would let this range
  // through.
  EXPECT_DEATH(CFStringGetBytes(string, CFRangeMake(-1, 1), kCFStringEncodingUTF32LE, '?', false,
                                buffer, sizeof buffer, &used),
               "range out of bounds");
  CFRelease(string);
}

}  // namespace

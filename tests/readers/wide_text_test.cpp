/*
 * Table-driven checks of wstring_to_utf8: each row pairs a wide string with the exact bytes it
 * must become, and one parameterized test compares the two. The rows sit at the edges where the
 * encoded length changes, and one bad code point anywhere makes the whole result the refusal text,
 * with no valid letter kept.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "readers/device_list.h"

namespace {

struct Conversion {
  // Also the test's suffix, so it must be unique and hold letters and digits only.
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.name;
}

class WideTextTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(WideTextTest, ConvertsOrRefusesWhole) {
  EXPECT_EQ(wstring_to_utf8(GetParam().wide), GetParam().utf8);
}

// Code points above 0xFFFF need a 32-bit wchar_t; in braces a narrower one would not compile. The
// "5" is a literal of its own because "\xac5" would read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Forms, WideTextTest,
    ::testing::Values(
        Conversion{"Empty", L"", ""}, Conversion{"Ascii", L"Orbelin Devices", "Orbelin Devices"},
        Conversion{"TwoBytes", L"Ger\u00e4t", "Ger\xc3\xa4t"},
        Conversion{"TwoByteEdges", std::wstring{0x80, 0x7FF}, "\xc2\x80\xdf\xbf"},
        Conversion{"ThreeBytes", L"\u20ac5",
                   "\xe2\x82\xac"
                   "5"},
        Conversion{"ThreeByteEdges", std::wstring{0x800, 0xFFFF}, "\xe0\xa0\x80\xef\xbf\xbf"},
        Conversion{"FourBytes", std::wstring{0x1F4B3}, "\xf0\x9f\x92\xb3"},
        Conversion{"LastCodePoint", std::wstring{0x10FFFF}, "\xf4\x8f\xbf\xbf"},
        Conversion{"SurrogateFirst", std::wstring{L'a', 0xD800, L'b'}, "INVALIDSTRING"},
        Conversion{"SurrogateLast", std::wstring{0xDFFF}, "INVALIDSTRING"},
        Conversion{"BeyondLastPlane", std::wstring{L'a', 0x110000}, "INVALIDSTRING"},
        Conversion{"Negative", std::wstring{static_cast<wchar_t>(-1)}, "INVALIDSTRING"},
        Conversion{"EmbeddedNul", std::wstring(L"a\0b", 3), std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST(WideText, RefusalTextIsFixed) {
  EXPECT_EQ(range_error_str, "INVALIDSTRING");
}

}  // namespace

// Device strings at and around the 255-character limit: a cut never splits a character and adds
// nothing in its place, in the device list, in the string reads after an open, and in the UTF-16
// form that wchar_t has on Windows.
#include <string>

#include "text.h"
#include "win_fixture.h"

namespace {

const std::u32string kGrin = U"\U0001F600";  // outside the BMP: two UTF-16 units

std::u32string Repeat(const std::u32string& text, size_t times) {
  std::u32string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::u16string Utf16(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::wstring Wide(const std::u32string& text) {
  return std::wstring(text.begin(), text.end());  // wchar_t holds code points here
}

struct StringCase {
  const char* name;
  std::u32string device;  // what the device gives
  std::u32string listed;  // what survives: at most 255 whole characters
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.name;
}

const StringCase kCases[] = {
    {"bmp_255", Repeat(U"a", 255), Repeat(U"a", 255)},
    {"bmp_256", Repeat(U"a", 256), Repeat(U"a", 255)},
    {"bmp_wide_255", Repeat(U"\u00e9", 254) + U"\u4e2d", Repeat(U"\u00e9", 254) + U"\u4e2d"},
    {"pair_is_the_255th", Repeat(U"a", 254) + kGrin, Repeat(U"a", 254) + kGrin},
    {"pair_is_the_256th", Repeat(U"a", 255) + kGrin, Repeat(U"a", 255)},
    {"pairs_200", Repeat(kGrin, 200), Repeat(kGrin, 200)},
    {"pairs_256", Repeat(kGrin, 256), Repeat(kGrin, 255)},
    {"mixed", Repeat(U"a" + kGrin, 130), Repeat(U"a" + kGrin, 127) + U"a"},
};

class StringLimits : public WinHid, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringLimits, SurviveWholeInTheListAndAfterAnOpen) {
  sim::Collection collection = DataCollection();
  collection.props["Product"] = Utf16(GetParam().device);
  sim::plug(collection);
  const std::wstring expected = Wide(GetParam().listed);
  hid_device_info* list = hid_enumerate(0x0ACD, 0x3820);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::wstring(list->product_string), expected);
  hid_free_enumeration(list);
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t text[300];
  ASSERT_EQ(hid_get_product_string(dev, text, 300), 0);
  EXPECT_EQ(std::wstring(text), expected);
  hid_close(dev);
}

// The same rule in UTF-16 units, as Windows' wchar_t holds it.
TEST_P(StringLimits, SurviveWholeInUtf16) {
  const std::u16string device = Utf16(GetParam().device);
  EXPECT_EQ(hid_win::text_of<char16_t>(device.c_str(), device.size() + 1),
            Utf16(GetParam().listed));
}

INSTANTIATE_TEST_SUITE_P(Strings, StringLimits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StringCase>& info) {
                           return std::string(info.param.name);
                         });

// A caller's short buffer: the cut falls before a pair that does not fit, never inside it.
TEST(StringCut, AShortBufferNeverSplitsAPair) {
  const std::u16string text = u"ab" + Utf16(kGrin) + u"c";
  struct Cut {
    size_t room;
    size_t kept;
  };
  for (Cut cut : {Cut{2, 2}, Cut{3, 2}, Cut{4, 4}, Cut{5, 5}, Cut{9, 5}}) {
    EXPECT_EQ(hid_win::fitting_units(text, cut.room), cut.kept) << cut.room;
  }
  const std::u32string points = U"ab" + kGrin + U"c";
  EXPECT_EQ(hid_win::fitting_units(points, 3), 3u);  // a code point is one unit
}

TEST_F(WinHid, AnOpenCollectionsStringCutToTheCallersBuffer) {
  sim::plug(DataCollection());  // "Orbelin Devices \u00e9\U0001D11E"
  hid_device* dev = hid_open_path(kDataPath.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t text[18];
  ASSERT_EQ(hid_get_manufacturer_string(dev, text, 18), 0);
  EXPECT_STREQ(text, L"Orbelin Devices \u00e9");
  hid_close(dev);
}

}  // namespace

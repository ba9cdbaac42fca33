// Strings cut to the buffer: the platform holds UTF-16, the contract one code point per wide
// character, so a cut counted in UTF-16 units would split a character beyond the BMP (and leave a
// "?") and keep fewer characters than fit. A cut keeps whole characters only: up to 255 in the
// list (256-character buffer), up to length - 1 from a string read after an open.
#include <string>

#include "sim_fixture.h"

namespace {

constexpr wchar_t kGrin = 0x1F600;   // four UTF-8 bytes, a surrogate pair in UTF-16
constexpr wchar_t kMiddle = 0x4E2D;  // three bytes, one UTF-16 unit

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const uint32_t p = static_cast<uint32_t>(c);
    if (p < 0x80) {
      out += static_cast<char>(p);
    } else if (p < 0x800) {
      out += static_cast<char>(0xC0 | (p >> 6));
      out += static_cast<char>(0x80 | (p & 0x3F));
    } else if (p < 0x10000) {
      out += static_cast<char>(0xE0 | (p >> 12));
      out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (p & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (p >> 18));
      out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (p & 0x3F));
    }
  }
  return out;
}

std::wstring Repeat(const std::wstring& unit, size_t times) {
  std::wstring out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct CutCase {
  const char* name;
  std::wstring value;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class StringCuts : public SimHid, public ::testing::WithParamInterface<CutCase> {};

TEST_P(StringCuts, KeepWholeCharactersUpToTheBuffer) {
  const std::wstring& value = GetParam().value;
  const std::string text = Utf8(value);
  sim::plug(sim::make_collection(kReaderPath, 0x0ACD, 0x3820, 0xFF00, 1, text, text, text));
  hid_device_info* list = hid_enumerate(0x0ACD, 0x3820);
  ASSERT_NE(list, nullptr);
  const std::wstring listed = value.substr(0, 255);
  EXPECT_EQ(std::wstring(list->product_string), listed);
  EXPECT_EQ(std::wstring(list->manufacturer_string), listed);
  EXPECT_EQ(std::wstring(list->serial_number), listed);
  hid_free_enumeration(list);

  hid_device* dev = hid_open_path(kReaderPath.c_str());
  ASSERT_NE(dev, nullptr);
  for (auto get :
       {hid_get_manufacturer_string, hid_get_product_string, hid_get_serial_number_string}) {
    wchar_t buf[300];
    wmemset(buf, L'#', 300);
    ASSERT_EQ(get(dev, buf, 255), 0);
    EXPECT_EQ(std::wstring(buf), value.substr(0, 254));
    ASSERT_EQ(get(dev, buf, 2), 0);
    EXPECT_EQ(std::wstring(buf), value.substr(0, 1));
  }
  hid_close(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StringCuts,
    ::testing::Values(CutCase{"bmp_254", std::wstring(254, L'a')},
                      CutCase{"bmp_255", std::wstring(255, L'a')},
                      CutCase{"bmp_256", std::wstring(256, L'a')},
                      CutCase{"a254_grin", std::wstring(254, L'a') + kGrin},
                      CutCase{"a253_grin_b", std::wstring(253, L'a') + kGrin + L'b'},
                      CutCase{"a255_grin", std::wstring(255, L'a') + kGrin},
                      CutCase{"grin_200", std::wstring(200, kGrin)},
                      CutCase{"grin_255", std::wstring(255, kGrin)},
                      CutCase{"grin_300", std::wstring(300, kGrin)},
                      CutCase{"mixed_300", Repeat(std::wstring{L'\u00e9', kGrin, kMiddle}, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

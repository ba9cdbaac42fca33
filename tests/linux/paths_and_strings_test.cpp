// Record paths, the UTF-8 conversion of sysfs strings, the string getters, and opens that must
// fail without touching any device.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <wchar.h>

#include <string>

#include "hid/linux/backend.h"

namespace {

// Without a "#" part the collection is 0; after "#", an empty, signed, zero-padded, trailing-text
// or oversized number is refused.
TEST(ParsePath, AcceptsANodeWithAnOptionalCollection) {
  struct Case {
    const char* path;
    bool ok;
    const char* node;
    int collection;
  };
  const Case cases[] = {
      {"/dev/hidraw0#0", true, "/dev/hidraw0", 0},
      {"/dev/hidraw12#3", true, "/dev/hidraw12", 3},
      {"/dev/hidraw4", true, "/dev/hidraw4", 0},
      {"", false, "", 0},
      {"/dev/hidraw", false, "", 0},
      {"/dev/hidraw0#", false, "", 0},
      {"/dev/hidraw0#-1", false, "", 0},
      {"/dev/hidraw0#01", false, "", 0},
      {"/dev/hidraw0#1x", false, "", 0},
      {"/dev/hidraw0#9999999", false, "", 0},
      {"/dev/hidraw0/../sda", false, "", 0},
      {"/dev/null", false, "", 0},
      {"IOService:/ACPIPlatformExpert/reader", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string node;
    // Starts at -1 so that a parser which never sets the collection can't pass the cases that
    // expect 0.
    int collection = -1;
    EXPECT_EQ(hid_linux::parse_path(c.path, &node, &collection), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(node, c.node) << c.path;
    EXPECT_EQ(collection, c.collection) << c.path;
  }
  std::string node;
  int collection = 0;
  EXPECT_FALSE(hid_linux::parse_path(nullptr, &node, &collection));
  EXPECT_EQ(hid_linux::format_path("/dev/hidraw7", 2), "/dev/hidraw7#2");
}

// Each bad byte, or valid start of a sequence that breaks off, becomes one U+FFFD. E2 82 is a good
// start cut short, so it gives one; in ED A0 80 the A0 may not follow ED, so all three bytes are
// replaced singly.
TEST(Utf8ToWide, DecodesAndReplacesMalformedSequences) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  // The literal after a\xFF is split because b is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {"Reader", L"Reader"},
      {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
      {"\xF0\x9F\x92\xB3", std::wstring(1, static_cast<wchar_t>(0x1F4B3))},  // beyond the BMP
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xE2\x82", L"\uFFFD"},                            // cut short at the end
      {"\xE2\x82x", L"\uFFFDx"},                          // cut short before a plain byte
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(hid_linux::utf8_to_wide(c.utf8), c.wide) << c.utf8;
  // The cap of 255 counts wide characters produced, whether decoded from plain bytes or put in as
  // replacements.
  EXPECT_EQ(hid_linux::utf8_to_wide(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(hid_linux::utf8_to_wide(std::string(300, '\xFF')).size(), 255u);
}

// Works on a device object built directly, with no node opened. Only the product string is marked
// present, so serial number and manufacturer serve as the missing ones.
class StringGetterTest : public testing::Test {
 protected:
  void SetUp() override {
    dev_ = hid_linux::new_device(nullptr);
    ASSERT_NE(dev_, nullptr);
    dev_->product.present = true;
    dev_->product.text = L"Augusta";
  }
  void TearDown() override { hid_linux::free_device(dev_); }
  hid_device* dev_ = nullptr;
};

// The length counts wide characters including the terminator: 4 leaves room for "Aug", 1 for the
// terminator alone. A cut string still returns 0.
TEST_F(StringGetterTest, CopiesCutsAndTerminates) {
  wchar_t buffer[16];
  EXPECT_EQ(hid_get_product_string(dev_, buffer, 16), 0);
  EXPECT_STREQ(buffer, L"Augusta");
  EXPECT_EQ(hid_get_product_string(dev_, buffer, 4), 0);
  EXPECT_STREQ(buffer, L"Aug");
  EXPECT_EQ(hid_get_product_string(dev_, buffer, 1), 0);
  EXPECT_STREQ(buffer, L"");
}

// The buffer is filled with "stale" before each call to prove that a failing getter empties it.
TEST_F(StringGetterTest, MissingPropertyGivesMinusOneAndAnEmptyString) {
  wchar_t buffer[16] = L"stale";
  EXPECT_EQ(hid_get_serial_number_string(dev_, buffer, 16), -1);
  EXPECT_STREQ(buffer, L"");
  wcscpy(buffer, L"stale");
  EXPECT_EQ(hid_get_manufacturer_string(dev_, buffer, 16), -1);
  EXPECT_STREQ(buffer, L"");
}

// Length 0 returns 0 even for the missing serial number, which gives -1 when there is room. The
// indexed getter fails without touching the buffer, and hid_error stays null even after that.
TEST_F(StringGetterTest, ZeroLengthLeavesTheBufferAlone) {
  wchar_t buffer[4] = L"abc";
  EXPECT_EQ(hid_get_product_string(dev_, buffer, 0), 0);
  EXPECT_EQ(hid_get_serial_number_string(dev_, buffer, 0), 0);
  EXPECT_STREQ(buffer, L"abc");
  EXPECT_EQ(hid_get_indexed_string(dev_, 1, buffer, 4), -1);
  EXPECT_STREQ(buffer, L"abc");
  EXPECT_EQ(hid_error(dev_), nullptr);
}

// "/dev/hidraw999#0" is well formed, so it is refused for want of a node, not for its spelling;
// the test relies on no such node existing. The semaphore starts at 0 and must still be 0, as a
// refused open may not post.
TEST(OpenPath, RefusesWhatIsNoHidrawCollection) {
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  for (const char* path : {"", "/dev/null", "/dev/hidraw999#0", "/etc/passwd", "/dev/hidraw"})
    EXPECT_EQ(hid_open_path_notify(path, &sem), nullptr) << path;
  EXPECT_EQ(hid_open_path(nullptr), nullptr);
  int posts = -1;
  sem_getvalue(&sem, &posts);
  EXPECT_EQ(posts, 0);
  sem_destroy(&sem);
  hid_close(nullptr);
}

}  // namespace

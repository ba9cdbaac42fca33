// The string getters of an open handle, at the buffer lengths that matter.
#include <string>

#include "sim_fixture.h"

namespace {

using Getter = int (*)(hid_device*, wchar_t*, size_t);

// One getter under test. All three share a signature, so a single test body runs against each
// through its pointer.
struct StringCase {
  const char* name;
  Getter get;
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.name;
}

class Strings : public SimHid, public ::testing::WithParamInterface<StringCase> {
 protected:
  // Opens a collection whose three strings are 300 characters long, or missing when `present`
  // is false.
  hid_device* OpenWithStrings(bool present) {
    sim::Collection c = present ? sim::make_collection(kReaderPath, 0x0ACD, 0x3820, 0xFF00, 1,
                                                       std::string(300, 'x'), std::string(300, 'x'),
                                                       std::string(300, 'x'))
                                : sim::make_collection(kReaderPath, 0x0ACD, 0x3820, 0xFF00, 1);
    // The keys are erased rather than set to empty text, so the getters meet an absent property,
    // not an empty string.
    if (!present) {
      c.props.erase("Manufacturer");
      c.props.erase("Product");
      c.props.erase("SerialNumber");
    }
    sim::plug(c);
    return hid_open_path(kReaderPath.c_str());
  }
};

TEST_P(Strings, ExistingPropertyIsCutToTheBuffer) {
  hid_device* dev = OpenWithStrings(true);
  ASSERT_NE(dev, nullptr);
  wchar_t buf[300];
  // With no zero left in the buffer, the comparison below ends at 254 characters only if the
  // getter writes its own terminator: length 255 holds 254 x's and a 0 at index 254.
  wmemset(buf, L'#', 300);
  EXPECT_EQ(GetParam().get(dev, buf, 255), 0);
  EXPECT_EQ(std::wstring(buf), std::wstring(254, L'x'));

  // Room for the terminator alone still counts as success and gives an empty string.
  EXPECT_EQ(GetParam().get(dev, buf, 1), 0);
  EXPECT_EQ(buf[0], 0);

  buf[0] = L'#';
  EXPECT_EQ(GetParam().get(dev, buf, 0), 0);
  EXPECT_EQ(buf[0], L'#') << "length 0 must leave the buffer untouched";
  hid_close(dev);
}

TEST_P(Strings, MissingPropertyGivesMinusOneAndAnEmptyString) {
  hid_device* dev = OpenWithStrings(false);
  ASSERT_NE(dev, nullptr);
  wchar_t buf[300];
  for (size_t length : {255, 1}) {
    buf[0] = L'#';
    EXPECT_EQ(GetParam().get(dev, buf, length), -1) << length;
    EXPECT_EQ(buf[0], 0) << length;
  }
  // Length 0 takes precedence over the missing property: the result is 0, not -1, and nothing is
  // written.
  buf[0] = L'#';
  EXPECT_EQ(GetParam().get(dev, buf, 0), 0);
  EXPECT_EQ(buf[0], L'#');
  hid_close(dev);
}

INSTANTIATE_TEST_SUITE_P(Getters, Strings,
                         ::testing::Values(StringCase{"manufacturer", hid_get_manufacturer_string},
                                           StringCase{"product", hid_get_product_string},
                                           StringCase{"serial", hid_get_serial_number_string}),
                         [](const auto& info) { return std::string(info.param.name); });

using DeviceStrings = SimHid;

TEST_F(DeviceStrings, PropertyThatIsNotAStringReadsAsMissing) {
  sim::Collection c = Reader();
  // The key stays present but holds an integer, unlike the erased keys above; the getter must
  // still answer as if nothing were there.
  c.props["Product"] = 7LL;
  sim::plug(c);
  hid_device* dev = hid_open_path(kReaderPath.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t buf[16] = {L'#'};
  EXPECT_EQ(hid_get_product_string(dev, buf, 16), -1);
  EXPECT_EQ(buf[0], 0);
  // The failure is confined to the one property: the same handle still reads its manufacturer.
  EXPECT_EQ(hid_get_manufacturer_string(dev, buf, 16), 0);
  EXPECT_STREQ(buf, L"Orbelin Devices");
  hid_close(dev);
}

TEST_F(DeviceStrings, IndexedStringsAreNotOfferedAndNothingHasFailedYet) {
  sim::plug(Reader());
  hid_device* dev = hid_open_path(kReaderPath.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t buf[4] = {L'#', 0, 0, 0};
  // The call returns 0 without touching the buffer, so the result alone does not tell a caller
  // that a string was read.
  EXPECT_EQ(hid_get_indexed_string(dev, 1, buf, 4), 0);
  EXPECT_EQ(buf[0], L'#');
  EXPECT_EQ(hid_error(dev), nullptr);
  hid_close(dev);
}

}  // namespace

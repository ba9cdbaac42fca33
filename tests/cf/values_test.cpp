// CFNumber read as SInt32, and CFSet as the HID manager hands it out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cf/cf_sim.h"

namespace {

struct NumberCase {
  int64_t value;
  SInt32 read;  // what the platform stores: the low 32 bits
  // Whether the value fits in SInt32, which is what CFNumberGetValue reports; the low bits are
  // stored either way.
  bool exact;
};

// The rows just outside the range show the cut: INT32_MAX + 1 is 0x80000000, which reads as
// INT32_MIN, and 2^32 + 5 keeps only the 5.
const NumberCase number_cases[] = {
    {0, 0, true},
    {0x0acd, 0x0acd, true},
    {-1, -1, true},
    {INT32_MAX, INT32_MAX, true},
    {INT32_MIN, INT32_MIN, true},
    {int64_t{INT32_MAX} + 1, INT32_MIN, false},
    {int64_t{INT32_MIN} - 1, INT32_MAX, false},
    {(int64_t{1} << 32) + 5, 5, false},
    {0x1234567890LL, 0x34567890, false},
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.value;
}

class NumberValue : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberValue, ReadsAsSInt32CutToLow32Bits) {
  const NumberCase& c = GetParam();
  CFNumberRef number = cfsim_number_create(c.value);
  EXPECT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
  // A value no row expects, so a call that stores nothing fails the check below.
  SInt32 read = 12345;
  EXPECT_EQ(CFNumberGetValue(number, kCFNumberSInt32Type, &read) != 0, c.exact);
  EXPECT_EQ(read, c.read);
  CFRelease(number);
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberValue, testing::ValuesIn(number_cases),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                           int64_t value = info.param.value;
                           // A minus sign is not allowed in a test name, so -1 becomes Minus1.
                           // Negating as unsigned keeps even the lowest int64_t from overflowing.
                           return (value < 0 ? "Minus" : "Plus") +
                                  std::to_string(value < 0 ? -static_cast<uint64_t>(value)
                                                           : static_cast<uint64_t>(value));
                         });

TEST(Numbers, OtherTypesAreNotConverted) {
  CFNumberRef number = cfsim_number_create(9);
  int64_t read = 77;
  // A type that is not supported returns false and leaves the target untouched.
  EXPECT_FALSE(CFNumberGetValue(number, 4, &read));
  EXPECT_EQ(read, 77);
  CFRelease(number);
}

TEST(Sets, HoldEachValueOnceAndReleaseThemWhenFreed) {
  long start = cfsim_live_objects();
  CFNumberRef one = cfsim_number_create(1);
  CFStringRef name = cfsim_string_create(u"reader");
  CFStringRef same_name = cfsim_string_create(u"reader");
  // one comes twice as the same object, and same_name equals name by content only; both count as
  // duplicates, so four values give two.
  const void* values[] = {one, name, one, same_name};
  CFSetRef set = cfsim_set_create(values, 4);
  EXPECT_NE(CFGetTypeID(set), CFNumberGetTypeID());
  EXPECT_NE(CFGetTypeID(set), CFStringGetTypeID());
  ASSERT_EQ(CFSetGetCount(set), 2);
  std::vector<const void*> held(2, nullptr);
  CFSetGetValues(set, held.data());
  // Expects the order of first appearance, and of two equal strings the first one given.
  EXPECT_EQ(held, (std::vector<const void*>{one, name}));

  // The set keeps its values when the maker lets go of them.
  CFRelease(one);
  CFRelease(name);
  CFRelease(same_name);
  // Left alive are the set, one and name. same_name was never kept by the set, so its release
  // freed it.
  EXPECT_EQ(cfsim_live_objects(), start + 3);
  SInt32 read = 0;
  // held has borrowed pointers: they are valid only until the set is released.
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(held[0]), kCFNumberSInt32Type, &read));
  EXPECT_EQ(read, 1);
  CFRelease(set);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Sets, EmptySetHasNoValues) {
  long start = cfsim_live_objects();
  // With a count of 0 the array may be null.
  CFSetRef set = cfsim_set_create(nullptr, 0);
  EXPECT_EQ(CFSetGetCount(set), 0);
  CFRelease(set);
  EXPECT_EQ(cfsim_live_objects(), start);
}

}  // namespace

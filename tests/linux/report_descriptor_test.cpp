// The top-level collections and input-report owners read from report descriptors.
#include "hid/linux/report_descriptor.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/linux/descriptors.h"

namespace {

using hid_linux::ReportLayout;

struct DescriptorCase {
  std::string name;
  std::vector<uint8_t> bytes;
  bool well_formed;
  std::vector<std::pair<uint16_t, uint16_t>> collections;  // usage page, usage
  bool uses_report_ids;
  std::map<int, int> owners;  // input report id -> collection; ids not listed own nothing
};

// gtest would otherwise print a case as its raw bytes, padding included.
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DescriptorCase> Cases() {
  return {
      {"reader_with_ids",
       test_descriptors::kReaderWithIds,
       true,
       {{0xFF00, 1}, {1, 6}},
       true,
       {{1, 0}, {2, 1}}},
      {"reader_without_ids",
       test_descriptors::kReaderWithoutIds,
       true,
       {{0xFF00, 1}},
       false,
       {{0, 0}}},
      {"keyboard", test_descriptors::kKeyboard, true, {{1, 6}}, false, {{0, 0}}},
      {"empty", {}, true, {}, false, {}},
      // A 4-byte usage names its own page, whatever the global page says.
      {"extended_usage",
       {0x06, 0x00, 0xFF, 0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0xC0},
       true,
       {{0x0C, 1}},
       false,
       {}},
      // The page in force at the Collection item applies to a short usage given before it.
      {"page_after_usage", {0x09, 0x02, 0x05, 0x01, 0xA1, 0x01, 0xC0}, true, {{1, 2}}, false, {}},
      {"first_usage_names_it",
       {0x05, 0x0C, 0x09, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0},
       true,
       {{0x0C, 1}},
       false,
       {}},
      {"usage_minimum_names_it",
       {0x05, 0x01, 0x19, 0x04, 0x29, 0x05, 0xA1, 0x01, 0xC0},
       true,
       {{1, 4}},
       false,
       {}},
      // Inputs of a nested collection belong to the top-level one around it.
      {"nested",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x05, 0x09, 0x01, 0xA1, 0x00, 0x81, 0x02, 0xC0,
        0xC0},
       true,
       {{1, 2}},
       true,
       {{5, 0}}},
      // Push keeps the page for after the Pop; the second collection is back on page 1.
      {"push_pop",
       {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xB4, 0x09, 0x06, 0xA1,
        0x01, 0xC0},
       true,
       {{0xFF00, 1}, {1, 6}},
       false,
       {}},
      {"long_item_skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0},
       true,
       {{1, 6}},
       false,
       {}},
      {"stray_end_collection",
       {0xC0, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0xC0},
       true,
       {{1, 2}},
       false,
       {}},
      // An id first used for input in one collection stays with it.
      {"id_reused_later",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x04, 0x81, 0x02,
        0xC0, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x04, 0x81, 0x02, 0xC0},
       true,
       {{1, 2}, {1, 6}},
       true,
       {{4, 0}}},
      {"cut_in_item", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x06, 0x00}, false, {{1, 6}}, false, {}},
      {"cut_in_long_item", {0x05, 0x01, 0xFE, 0x05, 0x10, 0x00}, false, {}, false, {}},
      {"report_id_zero",
       {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x00, 0xC0},
       false,
       {{1, 6}},
       false,
       {}},
      {"report_id_too_big", {0x86, 0x00, 0x01}, false, {}, false, {}},
      {"pop_without_push", {0xB4}, false, {}, false, {}},
  };
}

class ReportDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, ReadsCollectionsAndOwners) {
  const DescriptorCase& c = GetParam();
  ReportLayout layout;
  EXPECT_EQ(hid_linux::parse_report_descriptor(c.bytes.data(), c.bytes.size(), &layout),
            c.well_formed);
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  for (const auto& collection : layout.collections)
    seen.emplace_back(collection.usage_page, collection.usage);
  EXPECT_EQ(seen, c.collections);
  EXPECT_EQ(layout.uses_report_ids, c.uses_report_ids);
  for (int id = 0; id < 256; ++id) {
    auto owner = c.owners.find(id);
    EXPECT_EQ(layout.input_owner[id], owner == c.owners.end() ? -1 : owner->second) << "id " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ReportDescriptorTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DescriptorCase>& info) {
                           return info.param.name;
                         });

TEST(CollectionOfInput, RoutesNumberedReportsByTheirId) {
  ReportLayout layout;
  const auto& bytes = test_descriptors::kReaderWithIds;
  ASSERT_TRUE(hid_linux::parse_report_descriptor(bytes.data(), bytes.size(), &layout));
  const uint8_t vendor[] = {1, 0xAA}, keyboard[] = {2, 0, 4}, feature_only[] = {3, 0};
  EXPECT_EQ(hid_linux::collection_of_input(layout, vendor, sizeof vendor), 0);
  EXPECT_EQ(hid_linux::collection_of_input(layout, keyboard, sizeof keyboard), 1);
  EXPECT_EQ(hid_linux::collection_of_input(layout, feature_only, sizeof feature_only), -1);
  EXPECT_EQ(hid_linux::collection_of_input(layout, vendor, 0), -1);
}

TEST(CollectionOfInput, GivesUnnumberedReportsToTheFirstCollection) {
  ReportLayout without_ids, without_collections;
  const auto& bytes = test_descriptors::kReaderWithoutIds;
  ASSERT_TRUE(hid_linux::parse_report_descriptor(bytes.data(), bytes.size(), &without_ids));
  const uint8_t report[] = {2, 0xAA};
  EXPECT_EQ(hid_linux::collection_of_input(without_ids, report, sizeof report), 0);
  EXPECT_EQ(hid_linux::collection_of_input(without_collections, report, sizeof report), 0);
}

}  // namespace

// The choice among a reader's collections, on hand-built lists: scores with interface numbers
// the macOS backend never reports, absent paths, and the exact-id filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "entries.h"
#include "readers/data_interface.h"

namespace {

struct Choice {
  const char* path;  // NULL when nothing was chosen
  std::string log;
};

// Runs the choice with standard error captured, so that path and log come from the same call. The
// list is not const because linking rewrites the `next` pointers of the records.
Choice Choose(std::vector<hid_device_info>& entries, uint16_t vendor_id, uint16_t product_id) {
  Choice c{};
  c.log = Captured(STDERR_FILENO,
                   [&] { c.path = ChooseDataInterface(Linked(entries), vendor_id, product_id); });
  return c;
}

// One row of the scoring table. Usage page 0xFF00 adds 2 and interface 0 adds 1, so 0xFF00 on
// interface 0 scores 3, 0xFF00 on interface 1 scores 2, and page 0x000C on interface -1 scores 0.
struct ScoreCase {
  uint16_t usage_page;
  int interface_number;
  int score;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) {
  *os << "page " << std::hex << c.usage_page << std::dec << " if " << c.interface_number;
}

class ScoreTest : public ::testing::TestWithParam<ScoreCase> {};

// The score is visible just in the log line, so that line is compared in full. With a single
// record in the list, even a score of 0 must be enough to be chosen.
TEST_P(ScoreTest, LogsScore) {
  const ScoreCase& c = GetParam();
  std::vector<hid_device_info> entries = {
      Entry("P", 0x0ACD, 0x3820, c.usage_page, 1, c.interface_number)};
  Choice got = Choose(entries, 0x0ACD, 0x3820);
  char expected[128];
  // The page is padded to four hex digits, so 0x000C must appear as 000c, while the interface
  // number is signed decimal.
  snprintf(expected, sizeof expected, "  candidate if=%d usage=%04x:0001 score=%d path=P\n",
           c.interface_number, c.usage_page, c.score);
  EXPECT_EQ(got.log, expected);
  EXPECT_STREQ(got.path, "P");
}

INSTANTIATE_TEST_SUITE_P(Table, ScoreTest,
                         ::testing::Values(ScoreCase{0xFF00, 0, 3}, ScoreCase{0xFF00, -1, 2},
                                           ScoreCase{0xFF00, 1, 2}, ScoreCase{0x000C, 0, 1},
                                           ScoreCase{0x000C, -1, 0},
                                           // only the first vendor page earns the bonus
                                           ScoreCase{0xFF01, 0, 1}, ScoreCase{0xFFFF, -1, 0}),
                         [](const ::testing::TestParamInfo<ScoreCase>& info) {
                           // Test names may not contain a minus sign, so it is spelled out: page
                           // 0x000C with interface -1 becomes Page000c_InterfaceMinus1.
                           char name[48];
                           std::snprintf(name, sizeof name, "Page%04x_Interface%s%d",
                                         info.param.usage_page,
                                         info.param.interface_number < 0 ? "Minus" : "",
                                         std::abs(info.param.interface_number));
                           return std::string(name);
                         });

// The winner stands third of four, so taking the first, the last or the latest interface 0 by luck
// is ruled out except by score. The log follows list order and goes on after the best record has
// been met.
TEST(ChooseDataInterface, HighestScoreWinsWhereverItStands) {
  std::vector<hid_device_info> entries = {
      Entry("consumer", 0x0ACD, 0x3820, 0x000C, 1, -1),  // 0
      Entry("iface0", 0x0ACD, 0x3820, 0x000C, 1, 0),     // 1
      Entry("vendor0", 0x0ACD, 0x3820, 0xFF00, 1, 0),    // 3
      Entry("vendor", 0x0ACD, 0x3820, 0xFF00, 1, -1)};   // 2: lower, not chosen
  Choice got = Choose(entries, 0x0ACD, 0x3820);
  EXPECT_STREQ(got.path, "vendor0");
  EXPECT_EQ(got.log,
            "  candidate if=-1 usage=000c:0001 score=0 path=consumer\n"
            "  candidate if=0 usage=000c:0001 score=1 path=iface0\n"
            "  candidate if=0 usage=ff00:0001 score=3 path=vendor0\n"
            "  candidate if=-1 usage=ff00:0001 score=2 path=vendor\n");
}

TEST(ChooseDataInterface, OnlyExactIdsAreLookedAt) {
  // hid_enumerate(v, 0) lists every product of v; a zero here still matches only product 0.
  std::vector<hid_device_info> entries = {Entry("other", 0x0ACD, 0x3820, 0xFF00, 1),
                                          Entry("zero", 0x0ACD, 0x0000, 0x000C, 1),
                                          Entry("vendor", 0x1234, 0x0000, 0xFF00, 1)};
  // Both records that must be ignored are on page 0xFF00 and would score 2 against the 0 of
  // "zero". If the vendor or the product check were loosened, one of them would win, and its extra
  // log line would show too.
  Choice got = Choose(entries, 0x0ACD, 0x0000);
  EXPECT_STREQ(got.path, "zero");
  EXPECT_EQ(got.log, "  candidate if=-1 usage=000c:0001 score=0 path=zero\n");
}

TEST(ChooseDataInterface, AbsentPathIsLoggedAndNeverOpened) {
  // The first of equal scores stays chosen even without a path: nothing is to be opened.
  std::vector<hid_device_info> entries = {Entry(nullptr, 0x0ACD, 0x3820, 0x0001, 0x0006),
                                          Entry(nullptr, 0x0ACD, 0x3820, 0xFF00, 1),
                                          Entry("later", 0x0ACD, 0x3820, 0xFF00, 1)};
  Choice got = Choose(entries, 0x0ACD, 0x3820);
  EXPECT_EQ(got.path, nullptr);
  // The first record is known as a keyboard by its usage alone, without a path to look at, and
  // gets no score. The other two tie at 2, and "later" does not take over although it is the one
  // that could be opened.
  EXPECT_EQ(got.log,
            "  skip keyboard collection if=-1 usage=0001:0006 path=(null)\n"
            "  candidate if=-1 usage=ff00:0001 score=2 path=(null)\n"
            "  candidate if=-1 usage=ff00:0001 score=2 path=later\n");
}

// Linking an empty vector gives a null head, so this covers a null list as well as the lack of
// output.
TEST(ChooseDataInterface, EmptyListChoosesNothingSilently) {
  std::vector<hid_device_info> entries;
  Choice got = Choose(entries, 0x0ACD, 0x3820);
  EXPECT_EQ(got.path, nullptr);
  EXPECT_EQ(got.log, "");
}

}  // namespace

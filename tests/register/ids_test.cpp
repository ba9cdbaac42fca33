// Exact extension ids only: every form that is not one is refused with a reason.
#include "ids.h"

#include <gtest/gtest.h>

namespace {

struct IdCase {
  const char* id;
  bool ok;
  Family family;
  const char* reason;  // a piece of the message when refused
};

class IdRules : public testing::TestWithParam<IdCase> {};

TEST_P(IdRules, AcceptsExactIdsAndExplainsTheRest) {
  const IdCase& c = GetParam();
  ClassifiedId id = ClassifyId(c.id);
  EXPECT_EQ(id.ok, c.ok) << c.id << ": " << id.error;
  EXPECT_EQ(id.family, c.family) << c.id;
  if (!c.ok) {
    EXPECT_NE(id.error.find(c.reason), std::string::npos) << id.error;
    EXPECT_NE(id.error.find("32 letters (a to p)"), std::string::npos) << id.error;
  } else {
    EXPECT_EQ(id.error, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, IdRules,
    testing::Values(
        IdCase{"kliinmakdjiljcjiijpnfdmimailljih", true, Family::kChromium, ""},
        IdCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaap", true, Family::kChromium, ""},
        IdCase{"demo@orbelin.example", true, Family::kFirefox, ""},
        IdCase{"{01234567-89ab-cdef-0123-456789ABCDEF}", true, Family::kFirefox, ""},
        IdCase{"", false, Family::kChromium, "empty"},
        IdCase{"kliinmakdjiljcjiijpnfdmimaillji", false, Family::kChromium, "has 31 characters"},
        IdCase{"kliinmakdjiljcjiijpnfdmimailljihh", false, Family::kChromium, "has 33"},
        IdCase{"kliinmakdjiljcjiijpnfdmimailljiq", false, Family::kChromium, "\"q\""},
        IdCase{"kliinmakdjiljcjiijpnfdmimailljI1", false, Family::kChromium, "lower case"},
        IdCase{"0123456789abcdef0123456789abcdef", false, Family::kChromium, "\"0\""},
        IdCase{"chrome-extension://kliinmakdjiljcjiijpnfdmimailljih/", false, Family::kChromium,
               "(here \"kliinmakdjiljcjiijpnfdmimailljih\")"},
        IdCase{"*", false, Family::kChromium, "wildcards"},
        IdCase{"kliinmakdjiljcjiijpnfdmimailljih ", false, Family::kChromium, "has 33"},
        IdCase{"kliinmakdjiljcjiijpnfdmimaill\njh", false, Family::kChromium, "\\x0a"},
        IdCase{"*@orbelin.example", false, Family::kFirefox, "wildcards"},
        IdCase{"demo@", false, Family::kFirefox, "around one '@'"},
        IdCase{"de mo@orbelin.example", false, Family::kFirefox, "around one '@'"},
        IdCase{"a@b@c", false, Family::kFirefox, "around one '@'"},
        IdCase{"{01234567-89ab-cdef-0123}", false, Family::kFirefox, "GUID"},
        IdCase{"{01234567-89ab-cdef-0123-456789abcdeg}", false, Family::kFirefox, "GUID"}));

TEST(IdRules, CapsTheLengthOfFirefoxIds) {
  EXPECT_FALSE(FirefoxIdProblem(std::string(250, 'a') + "@b.c"));
  std::optional<std::string> problem = FirefoxIdProblem(std::string(300, 'a') + "@b.c");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("at most 255"), std::string::npos);
}

TEST(IdRules, OriginKeepsTheTrailingSlash) {
  EXPECT_EQ(ChromiumOrigin("kliinmakdjiljcjiijpnfdmimailljih"),
            "chrome-extension://kliinmakdjiljcjiijpnfdmimailljih/");
}

}  // namespace

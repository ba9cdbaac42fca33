// Exact extension ids only: every form that is not one is refused with a reason.
#include "ids.h"

#include <gtest/gtest.h>

namespace {

// The family is compared for refused ids too, so each row states which kind the text is taken for.
// In this table an id that contains '@' or opens with '{' counts as Firefox, and the rest, the
// empty one included, count as Chromium.
struct IdCase {
  const char* name;
  const char* id;
  bool ok;
  Family family;
  const char* reason;  // a piece of the message when refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IdCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const IdCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.id));  // quoted and escaped
}

class IdRules : public testing::TestWithParam<IdCase> {};

TEST_P(IdRules, AcceptsExactIdsAndExplainsTheRest) {
  const IdCase& c = GetParam();
  ClassifiedId id = ClassifyId(c.id);
  EXPECT_EQ(id.ok, c.ok) << c.id << ": " << id.error;
  EXPECT_EQ(id.family, c.family) << c.id;
  // The reason is read only for refused rows; accepted rows leave it empty and must produce no
  // message at all.
  if (!c.ok) {
    EXPECT_NE(id.error.find(c.reason), std::string::npos) << id.error;
    // The expected Chromium form is quoted in each refusal, even when the id was judged as a
    // Firefox one.
    EXPECT_NE(id.error.find("32 letters (a to p)"), std::string::npos) << id.error;
  } else {
    EXPECT_EQ(id.error, "");
  }
}

// The name becomes the last part of the test name, so it must be unique and free of spaces and
// punctuation. Lengths matter in the rows: the trailing space makes 33 characters, which shows
// that nothing is trimmed, while the newline row keeps 32 so that only the character can be at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdRules,
    testing::Values(
        IdCase{"ChromiumDemo", "kliinmakdjiljcjiijpnfdmimailljih", true, Family::kChromium, ""},
        IdCase{"ChromiumLastLetterP", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaap", true, Family::kChromium,
               ""},
        IdCase{"FirefoxName", "demo@orbelin.example", true, Family::kFirefox, ""},
        IdCase{"FirefoxGuid", "{01234567-89ab-cdef-0123-456789ABCDEF}", true, Family::kFirefox, ""},
        IdCase{"Empty", "", false, Family::kChromium, "empty"},
        IdCase{"ChromiumShort", "kliinmakdjiljcjiijpnfdmimaillji", false, Family::kChromium,
               "has 31 characters"},
        IdCase{"ChromiumLong", "kliinmakdjiljcjiijpnfdmimailljihh", false, Family::kChromium,
               "has 33"},
        IdCase{"ChromiumLetterBeyondP", "kliinmakdjiljcjiijpnfdmimailljiq", false,
               Family::kChromium, "\"q\""},
        IdCase{"ChromiumUpperCase", "kliinmakdjiljcjiijpnfdmimailljI1", false, Family::kChromium,
               "lower case"},
        IdCase{"ChromiumDigits", "0123456789abcdef0123456789abcdef", false, Family::kChromium,
               "\"0\""},
        IdCase{"ChromiumOrigin", "chrome-extension://kliinmakdjiljcjiijpnfdmimailljih/", false,
               Family::kChromium, "(here \"kliinmakdjiljcjiijpnfdmimailljih\")"},
        IdCase{"Wildcard", "*", false, Family::kChromium, "wildcards"},
        IdCase{"ChromiumTrailingSpace", "kliinmakdjiljcjiijpnfdmimailljih ", false,
               Family::kChromium, "has 33"},
        IdCase{"ChromiumNewline", "kliinmakdjiljcjiijpnfdmimaill\njh", false, Family::kChromium,
               "\\x0a"},
        IdCase{"FirefoxWildcard", "*@orbelin.example", false, Family::kFirefox, "wildcards"},
        IdCase{"FirefoxNoDomain", "demo@", false, Family::kFirefox, "around one '@'"},
        IdCase{"FirefoxSpace", "de mo@orbelin.example", false, Family::kFirefox, "around one '@'"},
        IdCase{"FirefoxTwoAts", "a@b@c", false, Family::kFirefox, "around one '@'"},
        IdCase{"FirefoxShortGuid", "{01234567-89ab-cdef-0123}", false, Family::kFirefox, "GUID"},
        IdCase{"FirefoxGuidLetterG", "{01234567-89ab-cdef-0123-456789abcdeg}", false,
               Family::kFirefox, "GUID"}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// The returned optional holds a problem, so empty means accepted. "@b.c" adds 4 characters: 250 +
// 4 = 254 fits under the limit of 255, and 300 + 4 = 304 does not.
TEST(IdRules, CapsTheLengthOfFirefoxIds) {
  EXPECT_FALSE(FirefoxIdProblem(std::string(250, 'a') + "@b.c"));
  std::optional<std::string> problem = FirefoxIdProblem(std::string(300, 'a') + "@b.c");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("at most 255"), std::string::npos);
}

// Chromium matches allowed_origins entries in the form with the final slash, so the slash is part
// of the value.
TEST(IdRules, OriginKeepsTheTrailingSlash) {
  EXPECT_EQ(ChromiumOrigin("kliinmakdjiljcjiijpnfdmimailljih"),
            "chrome-extension://kliinmakdjiljcjiijpnfdmimailljih/");
}

}  // namespace

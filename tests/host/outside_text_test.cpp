// Outside text in a log line: control characters as JSON writes them, a byte that is no UTF-8
// as U+FFFD, everything else as it came.
#include "host/outside_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Case {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class OutsideTextCases : public ::testing::TestWithParam<Case> {};

TEST_P(OutsideTextCases, EscapesControlsAndReplacesBrokenUtf8) {
  EXPECT_EQ(OutsideText(GetParam().text), GetParam().shown);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideTextCases,
    ::testing::Values(
        Case{"Plain", "getVersion \"q\" \\ ~", "getVersion \"q\" \\ ~"},
        Case{"ShortEscapes", "a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
        Case{"OtherControls", std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
        Case{"DeleteKept", "a\x7f", "a\x7f"},
        Case{"WholeCharacters", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
             "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        Case{"LoneBytes",
             "a\xff"
             "b\x80",
             "a" + kReplacement + "b" + kReplacement},
        Case{"Overlong", "\xC0\xAF\xE0\x80\xAF",
             kReplacement + kReplacement + kReplacement + kReplacement + kReplacement},
        Case{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        Case{"BeyondUnicode", "\xF4\x90\x80\x80",
             kReplacement + kReplacement + kReplacement + kReplacement},
        Case{"CutShort", "\xE4\xB8", kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same escapes as the JSON serialiser's for every control character, so a call name in its
// own line and in a message's JSON form read alike.
TEST(OutsideText, WritesControlsAsTheJsonSerialiserDoes) {
  for (int c = 0; c < 0x20; ++c) {
    const std::string text(1, static_cast<char>(c));
    const std::string json = nlohmann::json(text).dump();
    EXPECT_EQ(OutsideText(text), json.substr(1, json.size() - 2)) << c;
  }
}

}  // namespace

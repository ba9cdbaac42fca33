#include "host/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

struct RedactCase {
  const char* name;
  std::string message;  // as the page or the host writes it
  std::string shown;    // in the log
};

void PrintTo(const RedactCase& c, std::ostream* os) {
  *os << c.name;
}

class RedactedTextCases : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactedTextCases, ShowsTheMessageWithCardDataHidden) {
  json message = json::parse(GetParam().message);
  EXPECT_EQ(RedactedText(message), GetParam().shown);
  EXPECT_EQ(CarriesCardData(message), GetParam().shown != message.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RedactedTextCases,
    ::testing::Values(
        RedactCase{"WriteData", R"({"call":"write","data":[1,2,255]})",
                   R"({"call":"write","data":"<3 bytes>"})"},
        RedactCase{"WriteEmptyData", R"({"call":"write","data":[]})",
                   R"({"call":"write","data":"<0 bytes>"})"},
        RedactCase{"WriteOtherMembersKept", R"({"z":[9],"call":"write","data":[7],"a":{"b":1}})",
                   R"({"a":{"b":1},"call":"write","data":"<1 bytes>","z":[9]})"},
        RedactCase{"WriteDataString", R"({"call":"write","data":"4111111111111111"})",
                   R"({"call":"write","data":"<hidden string>"})"},
        RedactCase{"WriteDataObject", R"({"call":"write","data":{"pan":4111}})",
                   R"({"call":"write","data":"<hidden object>"})"},
        RedactCase{"WriteWithoutData", R"({"call":"write"})", R"({"call":"write"})"},
        RedactCase{"WriteNullData", R"({"call":"write","data":null})",
                   R"({"call":"write","data":null})"},
        RedactCase{"Receive", R"({"call":"receive","response":[0,255,16]})",
                   R"({"call":"receive","response":"<3 bytes>"})"},
        RedactCase{"OtherCallHidesData", R"({"call":"Write","data":[1]})",
                   R"({"call":"Write","data":"<1 bytes>"})"},
        RedactCase{"NoCallHidesData", R"({"data":[1,2]})", R"({"data":"<2 bytes>"})"},
        RedactCase{"WriteReplyKept", R"({"call":"write","response":{"success":"Sent"}})",
                   R"({"call":"write","response":{"success":"Sent"}})"},
        RedactCase{"CallNotAString", R"({"call":1,"data":[1]})",
                   R"({"call":1,"data":"<1 bytes>"})"},
        RedactCase{"NestedWriteNotARequest", R"([{"call":"write","data":[1]}])",
                   R"([{"call":"write","data":[1]}])"},
        RedactCase{"Scalars", R"([1,-2,3.5,true,false,null,"a\"b\u0001",{},[]])",
                   R"([1,-2,3.5,true,false,null,"a\"b\u0001",{},[]])"},
        RedactCase{"NonAscii", "{\"k\\u00e9\":\"\\u20ac\"}", "{\"k\xc3\xa9\":\"\xe2\x82\xac\"}"},
        RedactCase{"String", R"("text")", R"("text")"}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return info.param.name; });

// Far deeper than a frame can hold: the serialiser must not recurse.
TEST(RedactedText, SerialisesDeepNestingWithoutRecursion) {
  const int depth = 200000;
  json value = json::array();
  for (int i = 1; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  EXPECT_EQ(RedactedText(value), std::string(depth, '[') + std::string(depth, ']'));
}

}  // namespace

#include "host/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

struct RedactCase {
  const char* name;
  std::string message;  // as the page or the host writes it
  std::string shown;    // in the log
  bool carries;         // CarriesCardData: as the host would send it, it holds card data
};

void PrintTo(const RedactCase& c, std::ostream* os) {
  *os << c.name;
}

class RedactedTextCases : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactedTextCases, ShowsTheMessageWithCardDataHidden) {
  json message = json::parse(GetParam().message);
  EXPECT_EQ(RedactedText(message), GetParam().shown);
  EXPECT_EQ(CarriesCardData(message), GetParam().carries);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RedactedTextCases,
    ::testing::Values(
        RedactCase{"WriteData", R"({"call":"write","data":[1,2,255]})",
                   R"({"call":"write","data":"<3 bytes>"})", true},
        RedactCase{"WriteEmptyData", R"({"call":"write","data":[]})",
                   R"({"call":"write","data":"<0 bytes>"})", true},
        RedactCase{"WriteOtherMembersKept", R"({"z":[9],"call":"write","data":[7],"a":{"b":1}})",
                   R"({"a":{"b":1},"call":"write","data":"<1 bytes>","z":[9]})", true},
        RedactCase{"WriteDataString", R"({"call":"write","data":"4111111111111111"})",
                   R"({"call":"write","data":"<hidden string>"})", true},
        RedactCase{"WriteDataObject", R"({"call":"write","data":{"pan":4111}})",
                   R"({"call":"write","data":"<hidden object>"})", true},
        RedactCase{"WriteWithoutData", R"({"call":"write"})", R"({"call":"write"})", false},
        RedactCase{"WriteNullData", R"({"call":"write","data":null})",
                   R"({"call":"write","data":null})", false},
        // The parser keeps the last of a key given twice; what is shown is that value.
        RedactCase{"WriteDataGivenTwice", R"({"call":"write","data":[1,2],"data":null})",
                   R"({"call":"write","data":null})", false},
        RedactCase{"Receive", R"({"call":"receive","response":[0,255,16]})",
                   R"({"call":"receive","response":"<3 bytes>"})", true},
        RedactCase{"ReceiveWithData", R"({"call":"receive","data":[0,255]})",
                   R"({"call":"receive","data":"<2 bytes>"})", true},
        RedactCase{"BothMembers", R"({"call":"x","data":"4111","response":[1]})",
                   R"({"call":"x","data":"<hidden string>","response":"<1 bytes>"})", true},
        RedactCase{"OtherCallHidesData", R"({"call":"Write","data":[1]})",
                   R"({"call":"Write","data":"<1 bytes>"})", true},
        RedactCase{"NoCallHidesData", R"({"data":[1,2]})", R"({"data":"<2 bytes>"})", true},
        RedactCase{"NoCallHidesResponse", R"({"response":[1,2]})", R"({"response":"<2 bytes>"})",
                   false},
        // A reply's response holds none, yet is hidden as well when shown by this text.
        RedactCase{"WriteReply", R"({"call":"write","response":{"success":"Sent"}})",
                   R"({"call":"write","response":"<hidden object>"})", false},
        RedactCase{"DeviceListReply", R"({"call":"getDevices","response":[{"vendorId":"1"}]})",
                   R"({"call":"getDevices","response":"<1 bytes>"})", false},
        RedactCase{"CallNotAString", R"({"call":1,"data":[1]})", R"({"call":1,"data":"<1 bytes>"})",
                   true},
        RedactCase{"NestedWriteNotARequest", R"([{"call":"write","data":[1]}])",
                   R"([{"call":"write","data":[1]}])", false},
        RedactCase{"Scalars", R"([1,-2,3.5,true,false,null,"a\"b\u0001",{},[]])",
                   R"([1,-2,3.5,true,false,null,"a\"b\u0001",{},[]])", false},
        RedactCase{"NonAscii", "{\"k\\u00e9\":\"\\u20ac\"}", "{\"k\xc3\xa9\":\"\xe2\x82\xac\"}",
                   false},
        // Around the bounds of what stands as it is, each in a string of its own: space and
        // tilde as they are, a control character, a quote and a backslash escaped, DEL raw.
        RedactCase{"PrintableBounds", R"({" ~":"\u001f","q":"\"","\\":"\u007f"})",
                   "{\" ~\":\"\\u001f\",\"\\\\\":\"\x7f\",\"q\":\"\\\"\"}", false},
        RedactCase{"String", R"("text")", R"("text")", false}),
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

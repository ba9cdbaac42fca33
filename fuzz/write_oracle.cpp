/*
 * Works out from a request alone what a write should lead to. ExpectWrite turns the JSON elements
 * into a 64-byte report or an error text, and WriteReplyBody, ReportId and BytesOnTheWire derive
 * the reply and the device's bytes from that result. ReceiveBody is independent of them and
 * formats input reports.
 */
#include "write_oracle.h"

#include <math.h>

#include <algorithm>

namespace fuzz {

namespace {

using nlohmann::json;

// Doubles whose truncation fits in 32 bits; outside it the conversion has no defined result and
// the request must be refused.
bool Truncates(double value, int32_t* result) {
  double whole = trunc(value);
  // The negated range test also refuses NaN, which fails both comparisons.
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
  *result = static_cast<int32_t>(whole);
  return true;
}

bool ElementByte(const json& element, uint8_t* byte) {
  switch (element.type()) {
    case json::value_t::boolean:
      *byte = element.get<bool>() ? 1 : 0;
      return true;
    case json::value_t::number_unsigned:
      *byte = element.get<uint64_t>() & 0xFF;
      return true;
    // Through uint64_t the low byte is that of two's complement: -1 gives 255.
    case json::value_t::number_integer:
      *byte = static_cast<uint64_t>(element.get<int64_t>()) & 0xFF;
      return true;
    case json::value_t::number_float: {
      int32_t whole = 0;
      if (!Truncates(element.get<double>(), &whole)) return false;
      *byte = static_cast<uint32_t>(whole) & 0xFF;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

ExpectedWrite ExpectWrite(const json& request) {
  ExpectedWrite expected;
  // A missing key or a non-object request becomes JSON null, so the array test below refuses it
  // with "null" as the type name.
  const json data = request.is_object() && request.contains("data") ? request["data"] : json();
  if (!data.is_array()) {
    expected.error = std::string("Data is not array ") + data.type_name();
    return expected;
  }
  if (data.size() > 64) {
    expected.error = "Data too large to write";
    return expected;
  }
  // Bytes past a short array keep their initial 0; an empty array is still a write, of 64 zeros.
  for (size_t i = 0; i < data.size(); ++i) {
    if (!ElementByte(data[i], &expected.report[i])) {
      expected.error = "Data element is not a number";
      return expected;
    }
  }
  expected.writes = true;
  return expected;
}

std::string WriteReplyBody(const ExpectedWrite& expected, bool write_result) {
  std::string member = "error";
  std::string text = expected.error;
  if (expected.writes) {
    member = write_result ? "success" : "error";
    text = write_result ? "Sent" : "Unable to write";
  }
  return json{{"call", "write"}, {"response", {{member, text}}}}.dump();
}

int ReportId(const std::array<uint8_t, 64>& report) {
  return report[0];
}

// Gives 63 bytes when the id is 0, otherwise all 64 with the id first.
std::vector<uint8_t> BytesOnTheWire(const std::array<uint8_t, 64>& report) {
  size_t from = report[0] == 0 ? 1 : 0;
  return std::vector<uint8_t>(report.begin() + static_cast<long>(from), report.end());
}

std::string ReceiveBody(const std::vector<uint8_t>& report, size_t buffer) {
  // A 300-byte report with a buffer of 64 lists 64 numbers.
  size_t n = std::min<size_t>({report.size(), buffer, 256});
  std::string body = R"({"call":"receive","response":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += std::to_string(report[i]);
  }
  body += "]}";
  return body;
}

}  // namespace fuzz

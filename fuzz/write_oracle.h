// What a "write" request must produce, worked out from the request alone: the reply text and,
// when it is written, the 64-byte report and what the device receives of it. Written apart from
// the worker's handler, so the fuzz targets compare two readings of the same rules.
#ifndef ORBELIN_FUZZ_WRITE_ORACLE_H
#define ORBELIN_FUZZ_WRITE_ORACLE_H

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fuzz {

struct ExpectedWrite {
  bool writes = false;  // the report goes to the device
  std::array<uint8_t, 64> report{};
  std::string error;  // the reply's "error" text when nothing is written
};

ExpectedWrite ExpectWrite(const nlohmann::json& request);

// The reply frame's body for a request written with `write_result` (true: the device took it).
std::string WriteReplyBody(const ExpectedWrite& expected, bool write_result);

// The report id and the bytes the device is sent for a written report: a leading 0 is no part
// of the report.
int ReportId(const std::array<uint8_t, 64>& report);
std::vector<uint8_t> BytesOnTheWire(const std::array<uint8_t, 64>& report);

// The "receive" frame's body for an input report: its first 256 bytes (at most `buffer` of
// them, the reader's largest report), in the host's compact JSON. Written out by hand: the
// targets compare whole frames, many per input.
std::string ReceiveBody(const std::vector<uint8_t>& report, size_t buffer);

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_WRITE_ORACLE_H

// The "write" call: the page's bytes as one 64-byte output report. Byte 0 is the report number;
// the host puts nothing in front of the page's bytes.
#include <stdint.h>

#include <optional>
#include <string>

#include "host/framing.h"
#include "host/log.h"
#include "host/outside_text.h"
#include "readers/device_list.h"
#include "worker/worker.h"

namespace {

constexpr size_t kReportSize = 64;

void Reply(const char* member, const std::string& text) {
  SendMessage({{"call", "write"}, {"response", {{member, text}}}});
}

// One element as a byte: integers keep their low 8 bits, booleans are 1 or 0, and a float is
// truncated toward zero to a 32-bit integer first. Nothing for a float beyond that range, where
// the truncation is undefined, or for a value that is no number at all.
std::optional<uint8_t> ByteOf(const nlohmann::json& element) {
  if (element.is_boolean()) return element.get<bool>() ? 1 : 0;
  if (element.is_number_unsigned()) return static_cast<uint8_t>(element.get<uint64_t>());
  if (element.is_number_integer()) return static_cast<uint8_t>(element.get<int64_t>());
  if (element.is_number_float()) {
    double value = element.get<double>();
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::nullopt;
    return static_cast<uint8_t>(static_cast<int32_t>(value));
  }
  return std::nullopt;
}

// Fills `report` from `data`; false, with nothing to write, when an element is no byte.
bool FillReport(const nlohmann::json& data, unsigned char (&report)[kReportSize]) {
  size_t i = 0;
  for (const nlohmann::json& element : data) {
    std::optional<uint8_t> byte = ByteOf(element);
    if (!byte) return false;
    report[i++] = *byte;
  }
  return true;
}

}  // namespace

void WriteCall(const nlohmann::json& message, WorkerState& state) {
  if (state.open_device == nullptr) {
    LogText("write() called on null handle\n");
    return;
  }
  static const nlohmann::json absent;  // a missing "data" counts as null
  auto found = message.find("data");
  const nlohmann::json& data = found != message.end() ? *found : absent;
  if (!data.is_array()) {
    Reply("error", std::string("Data is not array ") + data.type_name());
    return;
  }
  if (data.size() > kReportSize) {
    Reply("error", "Data too large to write");
    return;
  }
  unsigned char report[kReportSize] = {};
  if (!FillReport(data, report)) {
    Reply("error", "Data element is not a number");
    return;
  }
  if (hid_write(state.open_device, report, kReportSize) < 0) {
    const wchar_t* error = hid_error(state.open_device);
    LogText("Unable to write()\n");
    LogText("Error: " + (error != nullptr ? OutsideText(wstring_to_utf8(error)) : std::string()) +
            "\nClosing...\n");
    hid_device* old = state.open_device;
    state.open_device = nullptr;
    hid_close(old);
    Reply("error", "Unable to write");
    return;
  }
  Reply("success", "Sent");
}

#include "host/framing.h"
#include "host/log.h"
#include "host/redact.h"
#include "worker/worker.h"

void ForwardInputReport(const unsigned char* data, size_t count) {
  nlohmann::json bytes = nlohmann::json::array();
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned>(data[i]));
  nlohmann::json message = {{"call", "receive"}, {"response", std::move(bytes)}};
  LogText("Sending read receive " + RedactedText(message) + "\n");
  SendMessage(std::move(message));
}

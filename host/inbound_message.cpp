#include "host/inbound_message.h"

#include <utility>

#include "host/redact.h"

InboundMessage Inbound(nlohmann::json value) {
  std::string shown = RedactedText(value);
  const size_t bytes = shown.size();
  return InboundMessage{std::move(value), std::move(shown), bytes};
}

InboundMessage Inbound(nlohmann::json value, size_t bytes) {
  std::string shown = RedactedText(value);
  return InboundMessage{std::move(value), std::move(shown), bytes};
}

bool IsExitCall(const nlohmann::json& message) {
  auto call = message.find("call");  // end() for anything but an object
  // Compared as a string: comparing with a JSON value would make one, and allocate.
  return call != message.end() && call->is_string() &&
         call->get_ref<const std::string&>() == "EXIT";
}

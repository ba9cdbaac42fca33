// Log form of a message. Readers without encryption carry card data in clear, and browsers copy a
// host's stderr into their logs, so the bytes of a "write" request's "data" and of a "receive"
// message's "response" are shown only as their count. Everything else is the compact JSON text.
#ifndef ORBELIN_HOST_REDACT_H
#define ORBELIN_HOST_REDACT_H

#include <nlohmann/json.hpp>
#include <string>

std::string RedactedText(const nlohmann::json& message);

#endif  // ORBELIN_HOST_REDACT_H

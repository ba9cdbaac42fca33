// Log form of a message. Readers without encryption carry card data in clear, and browsers copy a
// host's stderr into their logs, so the bytes of a message's "data" (a "write" request's, or any
// other message's, since a misnamed call carries them too) and of a "receive" message's
// "response" are shown only as their count. Everything else is the compact JSON text.
#ifndef ORBELIN_HOST_REDACT_H
#define ORBELIN_HOST_REDACT_H

#include <nlohmann/json.hpp>
#include <string>

// The compact text of `message` with the hidden member's value replaced by a JSON string: an
// array by "<N bytes>", any other non-null value by "<hidden TYPE>". Serialises without
// recursion, so the deepest value a frame can hold needs no large stack.
std::string RedactedText(const nlohmann::json& message);

// Whether RedactedText hides anything in `message`.
bool CarriesCardData(const nlohmann::json& message);

#endif  // ORBELIN_HOST_REDACT_H

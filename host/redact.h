// Log form of a message. Readers without encryption carry card data in clear, and browsers copy a
// host's stderr into their logs, so the values of a message's "data" and "response" are never
// shown, whatever its call: a "write" carries the bytes in "data", a "receive" in "response", and
// a page that gets a call's name or shape wrong still sends them in one of the two. Everything
// else is the compact JSON text. A log line that shows a message is built from the parsed value,
// never from the bytes that came in, so it shows what the host acted on (with a key given twice,
// the last one).
#ifndef ORBELIN_HOST_REDACT_H
#define ORBELIN_HOST_REDACT_H

#include <nlohmann/json.hpp>
#include <string>

// The compact text of `message` with the values of its "data" and "response" members replaced
// by a JSON string: an array by "<N bytes>", any other non-null value by "<hidden TYPE>". A null
// value is shown as it is. Serialises without recursion, so the deepest value a frame can hold
// needs no large stack.
std::string RedactedText(const nlohmann::json& message);

// Whether a message the host sends carries card data: a "receive" message's "response" (an input
// report) or a non-null "data". The host's replies to calls carry none, so their log form can be
// the frame's own text; a message from the page is always shown by RedactedText.
bool CarriesCardData(const nlohmann::json& message);

// What a hidden array of `count` bytes shows: the JSON string "<N bytes>".
std::string HiddenBytesText(size_t count);

#endif  // ORBELIN_HOST_REDACT_H

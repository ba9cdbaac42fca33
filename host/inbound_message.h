// A message from the page as the host passes it on, from the frame reader through the inbound
// queue to the worker: the parsed value, its log form made once when it is read, and what it
// counts for against the queue's bound.
#ifndef ORBELIN_HOST_INBOUND_MESSAGE_H
#define ORBELIN_HOST_INBOUND_MESSAGE_H

#include <stddef.h>

#include <nlohmann/json.hpp>
#include <string>

struct InboundMessage {
  nlohmann::json value;
  std::string shown;  // RedactedText(value), shown by every line that logs the message
  size_t bytes = 0;   // its frame's body length: what it weighs in the queue's byte bound
};

// The message for `value`, whose frame body had `bytes` bytes; without them (a value made
// here, not read) it weighs its log form's length.
InboundMessage Inbound(nlohmann::json value);
InboundMessage Inbound(nlohmann::json value, size_t bytes);

// Whether `message` is the EXIT call: an object whose "call" is the string "EXIT". The worker
// ends on it, so nothing queued behind it is ever taken.
bool IsExitCall(const nlohmann::json& message);

#endif  // ORBELIN_HOST_INBOUND_MESSAGE_H

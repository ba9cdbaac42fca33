// Browser message framing on standard input and output: a 32-bit length in native byte order,
// then that many bytes of UTF-8 JSON text.
#ifndef ORBELIN_HOST_FRAMING_H
#define ORBELIN_HOST_FRAMING_H

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/inbound_message.h"

// Inbound bodies above this are refused; the browser never sends more to a well-behaved page,
// and the reader's one fixed buffer holds exactly this plus a terminating NUL.
constexpr size_t kMaxMessageSize = 16384;

// Reads the next frame from standard input (fd 0) and returns its parsed value with its log form,
// or nothing at end of input. A body that does not parse is logged and skipped. An announced length
// above kMaxMessageSize ends the process with status 1. Main thread only.
std::optional<InboundMessage> ReadMessage();

// Writes `value` to standard output as one frame and flushes it. Write errors are ignored.
// Worker thread only.
void SendMessage(nlohmann::json value);

// The same for a message already serialised: `text` is its compact JSON text, `shown` its log
// form (the text itself when it carries no card data). Worker thread only.
void SendText(const std::string& text, const std::string& shown);

// Makes `stream` unbuffered. 0, or the failing result of setvbuf (reported with perror).
int SetBinaryMode(FILE* stream, bool flag);

#endif  // ORBELIN_HOST_FRAMING_H

// Browser message framing on standard input and output: a 32-bit length in native byte order,
// then that many bytes of UTF-8 JSON text.
#ifndef ORBELIN_HOST_FRAMING_H
#define ORBELIN_HOST_FRAMING_H

#include <stddef.h>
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

// The frames the worker sends. Each writes one frame to standard output and its "Outputting JSON"
// line, whose text is decided here alone: card data is never shown. Write errors are ignored.
// Worker thread only.

// A reply object (or any value): the frame is its compact text, the line shows it redacted.
void SendMessage(nlohmann::json value);

// The getVersion reply, the same on every call.
void SendVersionReply();

// One input report of `count` bytes (1 to 256) as {"call":"receive","response":[...]}, with its
// "Sending read receive" line before it; both lines show the bytes by their count only.
void SendReceive(const unsigned char* data, size_t count);

// Makes `stream` unbuffered. 0, or the failing result of setvbuf (reported with perror).
int SetBinaryMode(FILE* stream, bool flag);

#endif  // ORBELIN_HOST_FRAMING_H

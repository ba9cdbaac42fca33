// The client's call language: words on its command line or lines on its stdin.
//   getVersion | getDevices | open | write HEX... | wait-receive [MS] | exit | RAW-JSON
// "write 01 02 03" sends {"call":"write","data":[1,2,3]}; a word or line that begins with "{"
// or "[" is sent as it stands.
#ifndef ORBELIN_TOOLS_CLIENT_CALLS_H
#define ORBELIN_TOOLS_CLIENT_CALLS_H

#include <optional>
#include <string>
#include <vector>

struct Call {
  std::string text;     // as the user gave it, for messages
  std::string request;  // the frame's body; empty when nothing is sent (wait-receive)
  std::string awaited;  // "call" of the frame to wait for; "" when none comes (exit)
  int wait_ms = -1;     // -1: the client's default
};

// Words of one command-line argument or stdin line: a JSON text stays whole.
std::vector<std::string> Words(const std::string& text);

// Takes calls off the front of `words` until it is empty; nothing, with `error` set, when a word
// is no call or a byte no hex.
std::optional<std::vector<Call>> ParseCalls(const std::vector<std::string>& words,
                                            std::string& error);

#endif  // ORBELIN_TOOLS_CLIENT_CALLS_H

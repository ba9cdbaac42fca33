/*
 * Turns the user's words into calls, each with the JSON body to send and the name of the frame to
 * wait for. Words splits the text first, and ParseCalls then consumes the list from the front, a
 * call taking its arguments along. Nothing is sent from here.
 */
#include "calls.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace {

bool IsJsonText(const std::string& word) {
  return !word.empty() && (word[0] == '{' || word[0] == '[');
}

// Four characters leave room for a 0x prefix: "1F" and "0x1F" both give 31, while "100" is 256 and
// refused.
std::optional<int> HexByte(const std::string& word) {
  if (word.empty() || word.size() > 4) return std::nullopt;
  char* end = nullptr;
  unsigned long value = strtoul(word.c_str(), &end, 16);
  if (*end != '\0' || value > 0xFF) return std::nullopt;
  return static_cast<int>(value);
}

// The reply a raw request gets, if any: the calls that are answered answer under their name.
std::string AwaitedFor(const std::string& body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object() || !value.contains("call") || !value["call"].is_string()) return "";
  std::string call = value["call"];
  for (const char* answered : {"getVersion", "getDevices", "open", "write"}) {
    if (call == answered) return call;
  }
  return "";
}

}  // namespace

std::vector<std::string> Words(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  // Splitting at spaces would break the JSON, so everything from the bracket on becomes one word.
  if (IsJsonText(text.substr(start))) return {text.substr(start)};
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::optional<std::vector<Call>> ParseCalls(const std::vector<std::string>& words,
                                            std::string& error) {
  std::vector<Call> calls;
  for (size_t i = 0; i < words.size();) {
    const std::string& word = words[i++];
    Call call;
    call.text = word;
    if (word == "getVersion" || word == "getDevices" || word == "open") {
      call.request = nlohmann::json{{"call", word}}.dump();
      call.awaited = word;
    } else if (word == "write") {
      nlohmann::json data = nlohmann::json::array();
      // The first word that is not a hex byte starts the next call: "write 01 02 open" sends
      // [1,2], then open.
      for (; i < words.size() && HexByte(words[i]); ++i) {
        data.push_back(*HexByte(words[i]));
        call.text += " " + words[i];
      }
      call.request = nlohmann::json{{"call", "write"}, {"data", data}}.dump();
      call.awaited = "write";
    } else if (word == "wait-receive") {
      call.awaited = "receive";
      // A word that is not all digits is left for the next round as a call, and wait_ms stays -1.
      if (i < words.size() && words[i].find_first_not_of("0123456789") == std::string::npos) {
        call.wait_ms = atoi(words[i].c_str());
        call.text += " " + words[i++];
      }
    } else if (word == "exit" || word == "EXIT") {
      call.request = R"({"call":"EXIT"})";
    } else if (IsJsonText(word)) {
      call.request = word;
      call.awaited = AwaitedFor(word);
    } else {
      // One bad word discards the calls already parsed too.
      error = "not a call: " + word;
      return std::nullopt;
    }
    calls.push_back(call);
  }
  return calls;
}

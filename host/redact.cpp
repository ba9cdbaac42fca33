#include "host/redact.h"

#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// The members whose values may hold card data, whatever the call.
bool IsHiddenMember(const std::string& key) {
  return key == "data" || key == "response";
}

bool HasValue(const json& message, const char* member) {
  auto value = message.find(member);
  return value != message.end() && !value->is_null();
}

std::string HiddenText(const json& value) {
  if (value.is_array()) return HiddenBytesText(value.size());
  return json(std::string("<hidden ") + value.type_name() + ">").dump();
}

// Printable ASCII without a quote or a backslash stands between quotes as it is: the library's
// serialiser would write it so, and skipping it is most of the cost of a small message's text.
bool IsPlainText(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  return true;
}

// Anything else goes through the library's own serialiser, so the text matches dump(-1).
void AppendString(const std::string& text, std::string& out) {
  if (IsPlainText(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

void AppendScalar(const json& value, std::string& out) {
  if (value.is_string()) {
    AppendString(value.get_ref<const std::string&>(), out);
  } else {
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

struct Level {
  const json* container;
  json::const_iterator next;
};

// Writes `value` to `out`, or opens it on `stack` when it is a non-empty container.
void Open(const json& value, std::string& out, std::vector<Level>& stack) {
  if (!value.is_structured()) {
    AppendScalar(value, out);
  } else if (value.empty()) {
    out += value.is_array() ? "[]" : "{}";
  } else {
    out += value.is_array() ? '[' : '{';
    stack.push_back(Level{&value, value.cbegin()});
  }
}

}  // namespace

std::string HiddenBytesText(size_t count) {
  return "\"<" + std::to_string(count) + " bytes>\"";
}

bool CarriesCardData(const json& message) {
  if (!message.is_object()) return false;
  auto call = message.find("call");
  const bool receive = call != message.end() && call->is_string() && *call == "receive";
  return HasValue(message, "data") || (receive && HasValue(message, "response"));
}

std::string RedactedText(const json& message) {
  std::string out;
  std::vector<Level> stack;
  Open(message, out, stack);
  while (!stack.empty()) {
    Level& top = stack.back();
    const json& container = *top.container;
    if (top.next == container.cend()) {
      out += container.is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next != container.cbegin()) out += ',';
    json::const_iterator item = top.next++;  // before Open, which may move `top`
    if (container.is_object()) {
      AppendString(item.key(), out);
      out += ':';
      if (&container == &message && !item->is_null() && IsHiddenMember(item.key())) {
        out += HiddenText(*item);
        continue;
      }
    }
    Open(*item, out, stack);
  }
  return out;
}

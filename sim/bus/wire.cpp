// Encoding of collections and reports on the remote bus, and line I/O over its sockets.
#include "bus/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim::wire {

namespace {

// Numbers and text map to plain JSON values. When utf8 yields no text for the units, they travel
// as integers instead, so nothing is lost: a lone 0xD800 would become {"utf16":[55296]}.
nlohmann::json property_to_json(const Property& value) {
  if (const auto* number = std::get_if<long long>(&value)) return *number;
  const auto& units = std::get<std::u16string>(value);
  if (auto text = utf8(units)) return *text;
  nlohmann::json raw = nlohmann::json::array();
  for (char16_t unit : units) raw.push_back(static_cast<int>(unit));
  return {{"utf16", raw}};
}

// Reverses property_to_json and accepts just its three shapes. Floats, booleans, null and objects
// with additional members give nullopt.
std::optional<Property> property_from_json(const nlohmann::json& value) {
  if (value.is_number_integer()) return Property(value.get<long long>());
  if (value.is_string()) return Property(utf16(value.get<std::string>()));
  if (!value.is_object() || value.size() != 1 || !value.contains("utf16")) return std::nullopt;
  const auto& raw = value["utf16"];
  if (!raw.is_array()) return std::nullopt;
  std::u16string units;
  for (const auto& unit : raw) {
    // The integer test must come first, since get would throw on a string. The range check keeps
    // the cast below from silently wrapping, as 65536 would turn into 0.
    if (!unit.is_number_integer() || unit.get<long long>() < 0 || unit.get<long long>() > 0xFFFF)
      return std::nullopt;
    units.push_back(static_cast<char16_t>(unit.get<long long>()));
  }
  return Property(units);
}

// The -1 lies outside the digit range 0 to 15, so from_hex can tell a bad character from a zero.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Properties sit at the top level beside "path" and "parent", two names that collection_from_json
// treats specially and never reads as properties.
nlohmann::json collection_to_json(const Collection& collection) {
  nlohmann::json out = nlohmann::json::object();
  if (collection.path) out["path"] = *collection.path;
  for (const auto& [name, value] : collection.props) out[name] = property_to_json(value);
  // Left out when empty; the reader then leaves parent_props empty, so the round trip agrees.
  if (!collection.parent_props.empty()) {
    nlohmann::json parent = nlohmann::json::object();
    for (const auto& [name, value] : collection.parent_props)
      parent[name] = property_to_json(value);
    out["parent"] = parent;
  }
  return out;
}

// All or nothing: one member of an unusable type rejects the whole collection. An absent "path" is
// fine and leaves the optional unset.
std::optional<Collection> collection_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Collection collection;
  for (const auto& [name, member] : value.items()) {
    if (name == "path") {
      if (!member.is_string()) return std::nullopt;
      collection.path = member.get<std::string>();
      continue;
    }
    if (name == "parent") {
      if (!member.is_object()) return std::nullopt;
      for (const auto& [parent_name, parent_member] : member.items()) {
        auto property = property_from_json(parent_member);
        if (!property) return std::nullopt;
        collection.parent_props[parent_name] = *property;
      }
      continue;
    }
    auto property = property_from_json(member);
    if (!property) return std::nullopt;
    collection.props[name] = *property;
  }
  return collection;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0x1f gives '1' from the shift and 'f' from the mask.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Accepts both letter cases. An empty string is valid and gives an empty vector, so callers must
// test the optional, not the size.
std::optional<std::vector<uint8_t>> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The shift binds tighter than the or: "1f" gives 1 << 4 | 15, which is 31.
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

// One message is one line: dump writes compact JSON and escapes line breaks inside strings, so the
// newline added here is the only one and read_lines can split on it.
bool send_line(int fd, const nlohmann::json& message) {
  // Replacement instead of an exception: a string from a file may hold invalid UTF-8.
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t sent = 0;
  // A stream socket may take only part of the line, so the rest is sent from where it stopped.
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a peer that went away is an error result here, not a SIGPIPE for the process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Also reached when the send timeout set in accept_client runs out. Part of the line may
    // already be out, and a further message would run into it, which is why send_to gives up on
    // the client after a failure.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Makes one successful read per call, so a thread woken by poll does not block for more. With "ab"
// pending, reading "c\nde" yields the line "abc" and leaves "de" for the next call.
bool read_lines(int fd, std::string& pending, std::vector<std::string>& lines) {
  char chunk[4096];
  ssize_t n;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  // Zero is the peer's orderly close; an unfinished line still in `pending` is not delivered.
  if (n <= 0) return false;
  pending.append(chunk, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(pending.substr(start, end - start));
  pending.erase(0, start);
  // Limits only the unfinished tail, so a peer that never sends a newline cannot grow it without
  // end. Lines completed by this read are already in `lines` even when the result is false, and
  // serve handles them before dropping the client.
  return pending.size() <= kMaxLine;
}

std::optional<nlohmann::json> parse_object(const std::string& line) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into nullopt.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Missing and wrongly typed members look alike, as an empty string. The object must really be a
// JSON object, which parse_object ensures for requests.
std::string get_string(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A float counts as the wrong type, so 3.0 gives the fallback just as "3" does.
long long get_int(const nlohmann::json& object, const char* key, long long fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

// No conversion from numbers or text: 1 and "true" both give the fallback.
bool get_bool(const nlohmann::json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace sim::wire

// The wire protocol of the remote bus: one JSON object per line, both ways. Shared by the client
// (remote_client.cpp), the server (server*.cpp) and tools/virtual-reader.
//
// A collection is an object whose "path" member is its registry path (absent: the path is unset)
// and whose every other member is a property: a JSON integer for a number, a JSON string for a
// string, or {"utf16":[units...]} for a string that is not valid UTF-16 and so has no UTF-8 form.
#ifndef ORBELIN_SIM_BUS_WIRE_H
#define ORBELIN_SIM_BUS_WIRE_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace sim::wire {

// Longest line either side accepts; a peer that sends more is dropped rather than buffered.
constexpr size_t kMaxLine = 1 << 20;

// UTF-8 of UTF-16 code units; nullopt when they hold an unpaired surrogate.
std::optional<std::string> utf8(const std::u16string& units);

nlohmann::json collection_to_json(const Collection& collection);
// nullopt when `value` is not a collection as described above.
std::optional<Collection> collection_from_json(const nlohmann::json& value);

std::string to_hex(const std::vector<uint8_t>& bytes);
// nullopt unless `text` is an even number of hex digits.
std::optional<std::vector<uint8_t>> from_hex(const std::string& text);

// Writes `message` and a newline; false when the peer is gone or stalls.
bool send_line(int fd, const nlohmann::json& message);

// Reads what `fd` has and moves each complete line of `pending` into `lines`. False on end of
// stream, on a read error and on a line longer than kMaxLine.
bool read_lines(int fd, std::string& pending, std::vector<std::string>& lines);

// A JSON object parsed from a line; nullopt for anything else.
std::optional<nlohmann::json> parse_object(const std::string& line);

// Members of a message, or `fallback` when absent or of another type: a peer's mistake must not
// throw on the thread that serves it.
std::string get_string(const nlohmann::json& object, const char* key);
long long get_int(const nlohmann::json& object, const char* key, long long fallback);
bool get_bool(const nlohmann::json& object, const char* key, bool fallback);

}  // namespace sim::wire

#endif  // ORBELIN_SIM_BUS_WIRE_H

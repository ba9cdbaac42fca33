// Reading devices files.
#include "devices.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bus/wire.h"

namespace vreader {

// Turns JSON text, from a file or from the built-in defaults, into a list of devices. Both sources
// go through parse_devices, which tells the accepted shapes apart by their keys and leaves each
// device object to parse_device. A failure travels up as nullopt with the reason in `error`, and
// one bad entry rejects the whole text.
extern const char* const kDefaultDevicesText;  // generated from virtual-reader-devices.json

namespace {

using nlohmann::json;

std::optional<Device> parse_device(const json& value, std::string& error) {
  Device device;
  if (!value.is_object()) {
    error = "a device is not an object";
    return std::nullopt;
  }
  // The key alone decides: an object without "collections" is read as a collection itself, and the
  // device's name stays empty.
  if (!value.contains("collections")) {  // a bare collection
    auto collection = sim::wire::collection_from_json(value);
    if (!collection) error = "a collection has a member that is not a number or a string";
    if (!collection) return std::nullopt;
    device.collections.push_back(*collection);
    return device;
  }
  device.name = sim::wire::get_string(value, "name");
  const json& list = value["collections"];
  if (!list.is_array()) {
    error = "\"collections\" of device '" + device.name + "' is not an array";
    return std::nullopt;
  }
  for (const json& item : list) {
    auto collection = sim::wire::collection_from_json(item);
    if (!collection) {
      error = "device '" + device.name + "' has a collection that is not valid";
      return std::nullopt;
    }
    device.collections.push_back(*collection);
  }
  return device;
}

}  // namespace

std::optional<std::vector<Device>> parse_devices(const std::string& text, std::string& error) {
  // With exceptions turned off by `false`, malformed text yields a discarded value, tested next.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  std::vector<Device> devices;
  // Without "devices" the whole document is one entry; an empty "devices" array gives an empty
  // list, not an error.
  if (!document.contains("devices")) {
    auto device = parse_device(document, error);
    if (!device) return std::nullopt;
    devices.push_back(*device);
    return devices;
  }
  if (!document["devices"].is_array()) {
    error = "\"devices\" is not an array";
    return std::nullopt;
  }
  for (const json& item : document["devices"]) {
    auto device = parse_device(item, error);
    if (!device) return std::nullopt;
    devices.push_back(*device);
  }
  return devices;
}

std::optional<std::vector<Device>> load_devices(const std::string& file, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file;
    return std::nullopt;
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which then fails as "not a JSON object".
  text << in.rdbuf();
  auto devices = parse_devices(text.str(), error);
  if (!devices) error = file + ": " + error;
  return devices;
}

std::vector<Device> default_devices() {
  // Filled but not reported: on a failed parse value() throws std::bad_optional_access.
  std::string error;
  // The text is ours and checked by the tests: a failure here is a build fault.
  return parse_devices(kDefaultDevicesText, error).value();
}

}  // namespace vreader

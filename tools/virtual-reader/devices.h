// The devices the virtual reader serves: named groups of collections, read from a devices file
// (see README.md) or from the defaults built in, which are the text of virtual-reader-devices.json.
#ifndef ORBELIN_TOOLS_VIRTUAL_READER_DEVICES_H
#define ORBELIN_TOOLS_VIRTUAL_READER_DEVICES_H

#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace vreader {

struct Device {
  std::string name;  // empty for a device given without one
  std::vector<sim::Collection> collections;
};

// Parses a devices file ({"devices":[...]}), a single device ({"name":...,"collections":[...]})
// or a single collection. nullopt with `error` set when the text is none of these.
std::optional<std::vector<Device>> parse_devices(const std::string& text, std::string& error);
// The same from a file.
std::optional<std::vector<Device>> load_devices(const std::string& file, std::string& error);

// The built-in defaults: one reader of each catalogue model, a keyboard and a mouse.
std::vector<Device> default_devices();

}  // namespace vreader

#endif  // ORBELIN_TOOLS_VIRTUAL_READER_DEVICES_H

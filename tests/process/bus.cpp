// The simulated bus a host is pointed at, and the collections of the usual readers.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "harness.h"

namespace harness {

// Sets up the simulated bus and the collections to plug into it. StartBus makes a fresh temporary
// folder, puts the server's socket in it and returns a Bus that owns both; destroying the Bus
// stops the server and deletes the folder. The path functions build the names by which collections
// are plugged and later unplugged, so the same product id and unit must give the same path each
// time. It returns null when the folder or the server cannot be made.
std::unique_ptr<Bus> StartBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orbelin-bus-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own buffer, and
  // pattern is the real path afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) return nullptr;
  auto bus = std::make_unique<Bus>();
  bus->folder = pattern;
  bus->socket = pattern + "/bus.sock";
  bus->server = sim::server_start(bus->socket);
  if (bus->server == nullptr) return nullptr;  // the destructor removes the folder
  return bus;
}

// The server stops before the folder with its socket goes. The error_code overload keeps a failed
// removal from throwing out of a destructor.
Bus::~Bus() {
  if (server != nullptr) sim::server_stop(server);
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

namespace {

std::string UnitPath(uint16_t product_id, int unit) {
  char text[96];
  // The product id is written as four hex digits: 18001 with unit 1 gives
  // "usb@1/IOUSBHostDevice@4651".
  snprintf(text, sizeof text, "IOService:/orbelin-sim/usb@%d/IOUSBHostDevice@%04x", unit,
           product_id);
  return text;
}

const char* ModelName(uint16_t product_id) {
  switch (product_id) {
    case kAugusta:
      return "Augusta";
    case kSredReader:
      return "VP3350 (SRED)";
    case kNonSredReader:
      return "VP3350 (Non-SRED)";
    default:
      return "Reader";
  }
}

}  // namespace

std::string DataPath(uint16_t product_id, int unit) {
  return UnitPath(product_id, unit) + "/IOUSBHostInterface@0/UserUSBHostHIDDevice";
}

std::string KeyboardPath(uint16_t product_id, int unit) {
  return UnitPath(product_id, unit) + "/IOUSBHostInterface@1/UserUSBHostHIDDevice";
}

// One reader is two collections with the same ids, names and serial. They differ in usage and in
// path: interface 0 is the data side, interface 1 the keyboard. A listing therefore shows each
// reader twice.
std::vector<sim::Collection> ReaderCollections(uint16_t product_id, int unit,
                                               const std::string& serial) {
  const std::string product = ModelName(product_id);
  return {sim::make_collection(KeyboardPath(product_id, unit), kVendor, product_id, 0x0001, 0x0006,
                               product, "Orbelin Devices", serial, 8),
          sim::make_collection(DataPath(product_id, unit), kVendor, product_id, 0xFF00, 0x0001,
                               product, "Orbelin Devices", serial, 64)};
}

// Plugs both collections but returns only the data path. Two readers of one model need different
// units, or their paths would be the same.
std::string PlugReader(Bus& bus, uint16_t product_id, int unit) {
  for (const sim::Collection& collection : ReaderCollections(product_id, unit)) {
    sim::server_plug(bus.server, collection);
  }
  return DataPath(product_id, unit);
}

sim::Collection Mouse(const std::string& path) {
  return sim::make_collection(path, 0x046D, 0xC077, 0x0001, 0x0002, "Optical Mouse",
                              "Example Peripherals");
}

}  // namespace harness

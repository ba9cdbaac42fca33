// The simulated HID bus: the device model the IOKit stand-in serves from, and the in-process
// control surface that unit tests drive it with. Independent of the faked platform API.
//
// A process either owns its bus (the default: tests change it with the functions below) or
// mirrors a remote one served on the Unix socket that ORBELIN_HID_SIM names (see
// bus_server.h and tools/virtual-reader). The choice is made when the first HID manager is
// created; reset() returns to an empty, local bus.
#ifndef ORBELIN_SIM_BUS_BUS_H
#define ORBELIN_SIM_BUS_BUS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim {

// A property value: a number, or a string held as UTF-16 code units as CFString holds it.
using Property = std::variant<long long, std::u16string>;

// One HID collection. A property that is not in `props` is missing on the device; a path that is
// not set is one the registry cannot give. Property names are the platform's: "VendorID",
// "ProductID", "VersionNumber", "Manufacturer", "Product", "SerialNumber", "PrimaryUsagePage",
// "PrimaryUsage", "MaxInputReportSize".
struct Collection {
  std::optional<std::string> path;
  std::map<std::string, Property> props;
  // Properties of the collection's ancestors in the registry (the USB interface and device): the
  // platform looks a property up there when the collection itself lacks it.
  std::map<std::string, Property> parent_props;
};

// A collection with the usual properties set; strings given in UTF-8.
Collection make_collection(const std::string& path, int vendor_id, int product_id, int usage_page,
                           int usage, const std::string& product = "",
                           const std::string& manufacturer = "", const std::string& serial = "",
                           int max_input_report_size = 64, int version_number = 0x0100);

std::u16string utf16(const std::string& utf8);

// One output or feature report as the device received it.
struct Written {
  int type;  // 1 output, 2 feature
  int report_id;
  std::vector<uint8_t> data;  // the bytes passed to the platform (report id not prepended)
};

// Empties the bus, forgets every fault and answer, and drops a remote connection. Call it only
// while no device is open.
void reset();

// Adds a collection; its path (when set) must be unique on the bus.
void plug(const Collection& collection);
// Removes the collection at `path`: every device object of it gets its removal callback.
void unplug(const std::string& path);
// Delivers an input report to every open device object of the collection at `path`.
void push_input(const std::string& path, const std::vector<uint8_t>& report);
// The next output or feature report sent to `path` fails.
void fail_next_write(const std::string& path);
// Every write to `path` fails while `on`.
void fail_writes(const std::string& path, bool on);
// While `on`, the collection at `path` takes no output or feature report, as a reader that has
// stopped taking them: each one waits until its caller's time-out and is not recorded.
void hold_writes(const std::string& path, bool on);
// While `on`, the completions of the reports that `path` takes through
// IOHIDDeviceSetReportWithCallback are kept back; turned off, they come, in order, where each
// object is scheduled then (lost for one unscheduled or released meanwhile). So a test puts a
// completion after a removal or a close, as a platform may deliver it. reset forgets both.
void hold_completions(const std::string& path, bool on);
// The next feature-report read of `path` returns `report`.
void answer_feature(const std::string& path, const std::vector<uint8_t>& report);
// Opens of `path` are refused while `on`.
void refuse_open(const std::string& path, bool on);
// Makes IOHIDManagerCreate fail while `on` (the bus cannot be reached).
void fail_manager(bool on);
// Reports written to `path` on the local bus, oldest first (a remote bus's: server_written).
std::vector<Written> written(const std::string& path);
// Whether some client (this process or another) holds `path` open.
bool is_open(const std::string& path);
// Registry entries and device objects alive: a test's leak check (0 on an empty, idle bus).
long live_handles();

}  // namespace sim

#endif  // ORBELIN_SIM_BUS_BUS_H

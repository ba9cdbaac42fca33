// The device list of the "getDevices" reply, and the wide-string conversion it uses.
#ifndef ORBELIN_READERS_DEVICE_LIST_H
#define ORBELIN_READERS_DEVICE_LIST_H

#include <nlohmann/json.hpp>
#include <string>

struct hid_device_info;

// Text given for a wide string that is not valid Unicode.
extern const std::string range_error_str;

// UTF-8 form of a string of code points, or range_error_str when one is no Unicode scalar value.
std::string wstring_to_utf8(const std::wstring& text);

// The most the list may take in the "getDevices" reply: the browser closes the port of a host
// whose message is over 1 MiB (1,048,576 bytes), and the reply wraps the list in
// {"call":"getDevices","response":...}.
constexpr size_t kMaxHostMessageBytes = 1024 * 1024;
constexpr size_t kMaxDeviceListBytes =
    kMaxHostMessageBytes - (sizeof R"({"call":"getDevices","response":})" - 1);

// Every attached HID collection as a JSON array of {"manufacturerName","productId",
// "productName","vendorId"}, ids as decimal text; null when there is none. Logs a block per
// collection on standard error. A list that would take more than `max_bytes` as JSON text leaves
// out what does not fit, the supported readers last, keeps the others in their order and logs how
// many it left out.
nlohmann::json Enumerate(size_t max_bytes = kMaxDeviceListBytes);

// The pieces of Enumerate, one entry at a time: its element of the list ("NULL" for an absent
// string), and its block on standard error ("(null)" for an absent path or string).
nlohmann::json DeviceListElement(const hid_device_info& entry);
void LogDeviceBlock(const hid_device_info& entry);

#endif  // ORBELIN_READERS_DEVICE_LIST_H

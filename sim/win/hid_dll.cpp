// hid.dll's calls on an open file: attributes, strings, capabilities and feature reports. Each
// works on a file opened for any access, the attributes and capabilities even for none; each
// fails with ERROR_DEVICE_NOT_CONNECTED once the collection is removed.
#include <algorithm>
#include <cstring>

#include "win/objects.h"

namespace {

using namespace sim::detail;

// The live node behind a file; null with the error set.
std::shared_ptr<Node> node_of(HANDLE handle) {
  std::lock_guard lock(win_mutex());
  Object* object = find_object_locked(handle, Kind::file);
  if (object == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->file->removed) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  return object->file->node;
}

USHORT number(const sim::Collection& collection, const char* name) {
  auto it = collection.props.find(name);
  if (it == collection.props.end()) return 0;
  const long long* value = std::get_if<long long>(&it->second);
  return value != nullptr ? static_cast<USHORT>(*value) : 0;
}

// A string of the device as UTF-16 with its terminating 0. FALSE when the device has no such
// string, and FALSE with nothing written when the string and its 0 do not fit: the platform
// gives no part of a string.
BOOLEAN get_string(HANDLE handle, const char* name, PVOID buffer, ULONG buffer_length) {
  std::shared_ptr<Node> node = node_of(handle);
  if (node == nullptr) return FALSE;
  auto it = node->collection.props.find(name);
  const std::u16string* text =
      it != node->collection.props.end() ? std::get_if<std::u16string>(&it->second) : nullptr;
  if (text == nullptr) {
    set_last_error(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (text->size() + 1 > buffer_length / sizeof(WCHAR)) {
    set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text->c_str(), (text->size() + 1) * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

struct _HIDP_PREPARSED_DATA {};  // never dereferenced: a preparsed pointer is a table key

extern "C" BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  std::shared_ptr<Node> node = node_of(device);
  if (node == nullptr) return FALSE;
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = number(node->collection, "VendorID");
  attributes->ProductID = number(node->collection, "ProductID");
  attributes->VersionNumber = number(node->collection, "VersionNumber");
  return TRUE;
}

extern "C" BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG buffer_length) {
  return get_string(device, "Manufacturer", buffer, buffer_length);
}

extern "C" BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG buffer_length) {
  return get_string(device, "Product", buffer, buffer_length);
}

extern "C" BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG buffer_length) {
  return get_string(device, "SerialNumber", buffer, buffer_length);
}

// The bus keeps no string table: every index is unknown.
extern "C" BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG, PVOID, ULONG) {
  if (node_of(device) == nullptr) return FALSE;
  set_last_error(ERROR_GEN_FAILURE);
  return FALSE;
}

extern "C" BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed_data) {
  std::shared_ptr<Node> node = node_of(device);
  if (node == nullptr) return FALSE;
  auto object = std::make_unique<Object>();
  object->kind = Kind::preparsed;
  object->node = node;
  std::lock_guard lock(win_mutex());
  *preparsed_data = static_cast<PHIDP_PREPARSED_DATA>(add_object_locked(std::move(object)));
  return TRUE;
}

extern "C" BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed_data) {
  std::lock_guard lock(win_mutex());
  if (find_object_locked(preparsed_data, Kind::preparsed) == nullptr) return FALSE;
  remove_object_locked(preparsed_data);
  return TRUE;
}

extern "C" NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed_data, PHIDP_CAPS capabilities) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard lock(win_mutex());
    Object* object = find_object_locked(preparsed_data, Kind::preparsed);
    if (object == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    node = object->node;
  }
  std::memset(capabilities, 0, sizeof *capabilities);
  capabilities->UsagePage = number(node->collection, "PrimaryUsagePage");
  capabilities->Usage = number(node->collection, "PrimaryUsage");
  ReportLengths lengths = report_lengths(node->collection);
  capabilities->InputReportByteLength = lengths.input;
  capabilities->OutputReportByteLength = lengths.output;
  capabilities->FeatureReportByteLength = lengths.feature;
  return HIDP_STATUS_SUCCESS;
}

// The node of a file for a feature report of `length` bytes, which must be exactly the
// collection's feature length (report id first); null with the error set.
static std::shared_ptr<Node> feature_node(HANDLE device, ULONG length) {
  std::shared_ptr<Node> node = node_of(device);
  if (node != nullptr && (length == 0 || length != report_lengths(node->collection).feature)) {
    set_last_error(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  return node;
}

extern "C" BOOLEAN HidD_SetFeature(HANDLE device, PVOID report_buffer, ULONG report_buffer_length) {
  std::shared_ptr<Node> node = feature_node(device, report_buffer_length);
  if (node == nullptr) return FALSE;
  const auto* bytes = static_cast<const uint8_t*>(report_buffer);
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  PathState& state = b.paths[*node->collection.path];
  if (node->removed || state.fail_next_write || state.fail_writes) {
    state.fail_next_write = false;
    set_last_error(node->removed ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE);
    return FALSE;
  }
  state.written.push_back(
      {2, bytes[0], std::vector<uint8_t>(bytes + 1, bytes + report_buffer_length)});
  return TRUE;
}

// The bus's next answer after the report id the caller put in byte 0, cut or padded to the length.
extern "C" BOOLEAN HidD_GetFeature(HANDLE device, PVOID report_buffer, ULONG report_buffer_length) {
  std::shared_ptr<Node> node = feature_node(device, report_buffer_length);
  if (node == nullptr) return FALSE;
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  PathState& state = b.paths[*node->collection.path];
  if (node->removed || state.feature_answers.empty()) {
    set_last_error(node->removed ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::vector<uint8_t> answer = std::move(state.feature_answers.front());
  state.feature_answers.pop_front();
  auto* bytes = static_cast<uint8_t*>(report_buffer);
  std::memset(bytes + 1, 0, report_buffer_length - 1);
  std::memcpy(bytes + 1, answer.data(), std::min<size_t>(answer.size(), report_buffer_length - 1));
  return TRUE;
}

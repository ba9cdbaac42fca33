// SetupAPI's device-interface list: a snapshot of the HID interfaces present when it is made,
// one per plugged collection that has a path (its device path). Later plugs and unplugs do not
// change a snapshot; the path of an interface that went fails to open.
#include <cstddef>
#include <cstring>

#include "win/objects.h"

namespace {

constexpr GUID kHidGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool is_hid_guid(const GUID* guid) {
  return guid != nullptr && std::memcmp(guid, &kHidGuid, sizeof kHidGuid) == 0;
}

}  // namespace

using namespace sim::detail;

extern "C" void HidD_GetHidGuid(GUID* guid) {
  *guid = kHidGuid;
}

extern "C" HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, LPCSTR, HWND, DWORD flags) {
  // Only the HID interfaces present, as the backend asks for them.
  if (!is_hid_guid(class_guid) || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  }
  auto set = std::make_unique<Object>();
  set->kind = Kind::device_set;
  {
    Bus& b = bus();
    std::lock_guard bus_lock(b.mu);
    for (const auto& node : b.plugged) {
      if (node->collection.path) set->paths.push_back(*node->collection.path);
    }
  }
  std::lock_guard lock(win_mutex());
  return add_object_locked(std::move(set));
}

extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid,
                                            DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  std::lock_guard lock(win_mutex());
  Object* found = find_object_locked(set, Kind::device_set);
  if (found == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    set_last_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (!is_hid_guid(guid)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (index >= found->paths.size()) {
    set_last_error(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = kHidGuid;
  data->Flags = 0;
  data->Reserved = index + 1;  // which interface of the set; 0 is none
  return TRUE;
}

extern "C" BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                                 DWORD size, LPDWORD required_size,
                                                 PSP_DEVINFO_DATA) {
  std::lock_guard lock(win_mutex());
  Object* found = find_object_locked(set, Kind::device_set);
  if (found == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr || data->Reserved == 0 || data->Reserved > found->paths.size()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = found->paths[data->Reserved - 1];
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (required_size != nullptr) *required_size = needed;
  if (detail == nullptr || size < needed) {
    // Asking for the size with no buffer is the documented first call.
    set_last_error(detail == nullptr && size != 0 ? ERROR_INVALID_USER_BUFFER
                                                  : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the fixed part's size, whatever the buffer's.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    set_last_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard lock(win_mutex());
  if (find_object_locked(set, Kind::device_set) == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  remove_object_locked(set);
  return TRUE;
}

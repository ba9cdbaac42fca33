// Files of HID collections: CreateFileA's sharing rules, overlapped reads fed from the bus, writes
// recorded on it, GetOverlappedResult, CancelIo, and what a removal does to all of them.
#include <algorithm>
#include <cstring>

#include "win/objects.h"

namespace sim::detail {

namespace {

// The HID class driver keeps this many input reports for a file that has no read waiting
// (HidD_SetNumInputBuffers' default) and drops the oldest beyond it.
constexpr size_t kInputBuffers = 32;

long long number_property(const Collection& collection, const char* name) {
  auto it = collection.props.find(name);
  if (it == collection.props.end()) return 0;
  const long long* value = std::get_if<long long>(&it->second);
  return value != nullptr ? *value : 0;
}

USHORT with_id_byte(long long size) {
  return size > 0 && size < 0xFFFF ? static_cast<USHORT>(size + 1) : 0;
}

// Windows keeps keyboards and mice open for itself: others may open them for no access only.
bool held_by_system(const Collection& collection) {
  return number_property(collection, "PrimaryUsagePage") == 0x01 &&
         (number_property(collection, "PrimaryUsage") == 0x06 ||
          number_property(collection, "PrimaryUsage") == 0x02);
}

// The sharing check: an open's access must be allowed by every other open's sharing, and its
// sharing must allow every other open's access. An open for no access asks for neither.
bool compatible(DWORD access, DWORD share, const WinFile& other) {
  auto conflicts = [](DWORD wanted, DWORD allowed) {
    return ((wanted & GENERIC_READ) && !(allowed & FILE_SHARE_READ)) ||
           ((wanted & GENERIC_WRITE) && !(allowed & FILE_SHARE_WRITE));
  };
  return !conflicts(access, other.share) && !conflicts(other.access, share);
}

// A bus report as a Windows read delivers it: report id 0 first (the bus's collections have no
// report ids), then the report, cut or padded with zeros to the collection's input length.
std::vector<uint8_t> shaped(const std::vector<uint8_t>& report, USHORT input_length) {
  std::vector<uint8_t> out(input_length, 0);
  size_t count = std::min(report.size(), static_cast<size_t>(input_length) - 1);
  std::copy_n(report.begin(), count, out.begin() + 1);
  return out;
}

// The file behind `handle`, or null with ERROR_INVALID_HANDLE; win_mutex() held.
WinFile* file_locked(HANDLE handle) {
  Object* object = find_object_locked(handle, Kind::file);
  if (object == nullptr) set_last_error(ERROR_INVALID_HANDLE);
  return object != nullptr ? object->file.get() : nullptr;
}

void start_request_locked(OVERLAPPED* overlapped) {
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  // The event is reset when the request starts, as the platform does.
  if (Object* event = find_object_locked(overlapped->hEvent, Kind::event)) event->signaled = false;
}

// A request that completed at once: TRUE, with the count for a caller that asked for it.
BOOL completed_at_once_locked(OVERLAPPED* overlapped, DWORD count, LPDWORD transferred) {
  complete_locked(overlapped, kStatusSuccess, count);
  if (transferred != nullptr) *transferred = count;
  return TRUE;
}

}  // namespace

ReportLengths report_lengths(const Collection& collection) {
  // The bus gives an input size; output and feature reports of the collections it models have
  // the same size unless the collection says otherwise.
  long long input = number_property(collection, "MaxInputReportSize");
  long long output = collection.props.count("MaxOutputReportSize")
                         ? number_property(collection, "MaxOutputReportSize")
                         : input;
  long long feature = collection.props.count("MaxFeatureReportSize")
                          ? number_property(collection, "MaxFeatureReportSize")
                          : input;
  return {with_id_byte(input), with_id_byte(output), with_id_byte(feature)};
}

void close_file(const std::shared_ptr<WinFile>& file) {
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  auto& files = file->node->win_files;
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
  std::lock_guard lock(win_mutex());
  // Requests still pending on a closed handle are cancelled.
  for (const PendingRead& read : file->pending)
    complete_locked(read.overlapped, kStatusCancelled, 0);
  file->pending.clear();
  file->buffered.clear();
}

void win_notify_input(const std::shared_ptr<WinFile>& file, const std::vector<uint8_t>& report) {
  std::lock_guard lock(win_mutex());
  if (file->removed || file->lengths.input == 0 || !(file->access & GENERIC_READ)) return;
  std::vector<uint8_t> windows_report = shaped(report, file->lengths.input);
  if (!file->pending.empty()) {
    PendingRead read = file->pending.front();
    file->pending.pop_front();
    std::memcpy(read.buffer, windows_report.data(), windows_report.size());
    complete_locked(read.overlapped, kStatusSuccess, static_cast<DWORD>(windows_report.size()));
    return;
  }
  file->buffered.push_back(std::move(windows_report));
  if (file->buffered.size() > kInputBuffers) file->buffered.pop_front();
}

void win_notify_removal(const std::shared_ptr<WinFile>& file) {
  std::lock_guard lock(win_mutex());
  file->removed = true;
  // What the driver had buffered goes with the device.
  file->buffered.clear();
  for (const PendingRead& read : file->pending) {
    complete_locked(read.overlapped, kStatusDeviceNotConnected, 0);
  }
  file->pending.clear();
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                              LPSECURITY_ATTRIBUTES, DWORD creation_disposition,
                              DWORD flags_and_attributes, HANDLE) {
  if (file_name == nullptr || creation_disposition != OPEN_EXISTING) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  std::shared_ptr<Node> node = find_plugged_locked(b, file_name);
  if (node == nullptr) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool wants_data = (desired_access & (GENERIC_READ | GENERIC_WRITE)) != 0;
  auto state = b.paths.find(file_name);
  if (wants_data &&
      ((state != b.paths.end() && state->second.refuse_open) || held_by_system(node->collection))) {
    set_last_error(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  for (const auto& other : node->win_files) {
    if (!compatible(desired_access, share_mode, *other)) {
      set_last_error(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto file = std::make_shared<WinFile>();
  file->node = node;
  file->access = desired_access;
  file->share = share_mode;
  file->lengths = report_lengths(node->collection);
  // Only overlapped files are part of the stand-in: a read on another would block the caller.
  if (wants_data && !(flags_and_attributes & FILE_FLAG_OVERLAPPED)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  node->win_files.push_back(file);
  auto object = std::make_unique<Object>();
  object->kind = Kind::file;
  object->file = file;
  std::lock_guard lock(win_mutex());
  return add_object_locked(std::move(object));
}

extern "C" BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
                         LPOVERLAPPED overlapped) {
  std::lock_guard lock(win_mutex());
  WinFile* file = file_locked(handle);
  if (file == nullptr) return FALSE;
  if (overlapped == nullptr || buffer == nullptr || !(file->access & GENERIC_READ)) {
    set_last_error(overlapped == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (file->removed) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  // A read must take a whole report.
  if (file->lengths.input == 0 || bytes_to_read < file->lengths.input) {
    set_last_error(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  start_request_locked(overlapped);
  if (!file->buffered.empty()) {
    std::vector<uint8_t> report = std::move(file->buffered.front());
    file->buffered.pop_front();
    std::memcpy(buffer, report.data(), report.size());
    return completed_at_once_locked(overlapped, static_cast<DWORD>(report.size()), bytes_read);
  }
  file->pending.push_back(
      {overlapped, static_cast<uint8_t*>(buffer), bytes_to_read, std::this_thread::get_id()});
  set_last_error(ERROR_IO_PENDING);
  return FALSE;
}

extern "C" BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes_to_write,
                          LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard lock(win_mutex());
    WinFile* file = file_locked(handle);
    if (file == nullptr) return FALSE;
    if (overlapped == nullptr || buffer == nullptr || !(file->access & GENERIC_WRITE)) {
      set_last_error(overlapped == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (file->removed) {
      set_last_error(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    // An output report is exactly the collection's output length, report id first.
    if (file->lengths.output == 0 || bytes_to_write != file->lengths.output) {
      set_last_error(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    node = file->node;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Bus& b = bus();
  std::lock_guard bus_lock(b.mu);
  PathState& state = b.paths[*node->collection.path];
  std::lock_guard lock(win_mutex());
  start_request_locked(overlapped);
  if (node->removed || state.fail_next_write || state.fail_writes) {
    state.fail_next_write = false;
    set_last_error(node->removed ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE);
    complete_locked(overlapped, node->removed ? kStatusDeviceNotConnected : kStatusUnsuccessful, 0);
    return FALSE;
  }
  state.written.push_back({1, bytes[0], std::vector<uint8_t>(bytes + 1, bytes + bytes_to_write)});
  return completed_at_once_locked(overlapped, bytes_to_write, bytes_written);
}

extern "C" BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped,
                                    LPDWORD bytes_transferred, BOOL wait) {
  std::unique_lock lock(win_mutex());
  if (file_locked(handle) == nullptr) return FALSE;
  if (overlapped->Internal == static_cast<ULONG_PTR>(kStatusPending)) {
    if (!wait) {
      set_last_error(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    win_changed().wait(lock, [overlapped] {
      return overlapped->Internal != static_cast<ULONG_PTR>(kStatusPending);
    });
  }
  *bytes_transferred = static_cast<DWORD>(overlapped->InternalHigh);
  switch (static_cast<NTSTATUS>(static_cast<uint32_t>(overlapped->Internal))) {
    case kStatusSuccess:
      return TRUE;
    case kStatusCancelled:
      set_last_error(ERROR_OPERATION_ABORTED);
      return FALSE;
    case kStatusDeviceNotConnected:
      set_last_error(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    default:
      set_last_error(ERROR_GEN_FAILURE);
      return FALSE;
  }
}

extern "C" BOOL CancelIo(HANDLE handle) {
  std::lock_guard lock(win_mutex());
  WinFile* file = file_locked(handle);
  if (file == nullptr) return FALSE;
  const std::thread::id self = std::this_thread::get_id();
  auto& pending = file->pending;
  for (const PendingRead& read : pending) {
    if (read.issuer == self) complete_locked(read.overlapped, kStatusCancelled, 0);
  }
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [self](const PendingRead& read) { return read.issuer == self; }),
                pending.end());
  return TRUE;
}

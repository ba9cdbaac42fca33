// Files of HID collections: CreateFileA's sharing rules, overlapped reads fed from the bus, and
// what a close and a removal do to their requests.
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

// A collection's length for a kind of report, the report-id byte included: a numbered
// collection's sizes already hold it (the device sends it), an unnumbered one's get the 0 that
// Windows puts in front. 0 when the collection has no such report.
USHORT report_length(long long size, bool numbered) {
  if (size <= 0 || size > 0xFFFF) return 0;  // also keeps the sum below from overflowing
  long long length = size + (numbered ? 0 : 1);
  return length <= 0xFFFF ? static_cast<USHORT>(length) : 0;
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

// A bus report as a Windows read delivers it, cut or padded with zeros to the collection's input
// length: a numbered collection's report as the device sent it, its id first; an unnumbered
// one's after a 0.
std::vector<uint8_t> shaped(const std::vector<uint8_t>& report, const ReportLengths& lengths) {
  std::vector<uint8_t> out(lengths.input, 0);
  const size_t offset = lengths.report_id != 0 ? 0 : 1;
  size_t count = std::min(report.size(), static_cast<size_t>(lengths.input) - offset);
  std::copy_n(report.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

}  // namespace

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

BOOL completed_at_once_locked(OVERLAPPED* overlapped, DWORD count, LPDWORD transferred) {
  complete_locked(overlapped, kStatusSuccess, count);
  if (transferred != nullptr) *transferred = count;
  return TRUE;
}

ReportLengths report_lengths(const Collection& collection) {
  // Each kind of report has its own size; a collection without one has none of that kind.
  long long id = number_property(collection, "ReportID");
  bool numbered = id > 0 && id <= 0xFF;
  return {report_length(number_property(collection, "MaxInputReportSize"), numbered),
          report_length(number_property(collection, "MaxOutputReportSize"), numbered),
          report_length(number_property(collection, "MaxFeatureReportSize"), numbered),
          static_cast<uint8_t>(numbered ? id : 0)};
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
  for (const PendingWrite& write : file->pending_writes)
    complete_locked(write.overlapped, kStatusCancelled, 0);
  file->pending.clear();
  file->pending_writes.clear();
  file->buffered.clear();
}

void win_notify_input(const std::shared_ptr<WinFile>& file, const std::vector<uint8_t>& report) {
  std::lock_guard lock(win_mutex());
  if (file->removed || file->lengths.input == 0 || !(file->access & GENERIC_READ)) return;
  std::vector<uint8_t> windows_report = shaped(report, file->lengths);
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
  for (const PendingWrite& write : file->pending_writes) {
    complete_locked(write.overlapped, kStatusDeviceNotConnected, 0);
  }
  file->pending.clear();
  file->pending_writes.clear();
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

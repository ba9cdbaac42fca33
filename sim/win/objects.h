// The Windows stand-in's kernel objects: internal to sim/win.
//
// Every HANDLE, HDEVINFO and preparsed-data pointer it gives out is an Object of this table, so a
// stale or foreign one is recognised and refused (ERROR_INVALID_HANDLE) instead of used. One
// mutex guards every object and open file; it is taken after Bus::mu, never around it, and one
// condition variable wakes every wait whenever an event is set.
#ifndef ORBELIN_SIM_WIN_OBJECTS_H
#define ORBELIN_SIM_WIN_OBJECTS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/state.h"
#include "win/win_hid.h"

namespace sim::detail {

// One overlapped read waiting for a report: the caller's OVERLAPPED and buffer stay valid until
// it completes, as the platform requires.
struct PendingRead {
  OVERLAPPED* overlapped;
  uint8_t* buffer;
  DWORD length;
  std::thread::id issuer;  // CancelIo ends only the calling thread's requests
};

// One overlapped write the device has not taken yet (the collection's writes are held). The
// caller's buffer is read only when the write completes, so it must stay valid until then, as on
// the platform. A cancel asked for with CancelIoEx completes only when someone next waits for a
// request of the file: a caller that frees the buffer or closes the event right after asking is
// caught, where Windows would write into freed memory.
struct PendingWrite {
  OVERLAPPED* overlapped;
  const uint8_t* buffer;
  DWORD length;
  bool cancelling = false;
};

// Report lengths as hid.dll gives them, the report-id byte included; 0 for none. `report_id` is
// the id of a collection whose reports are numbered (its "ReportID" property), 0 for none.
struct ReportLengths {
  USHORT input = 0;
  USHORT output = 0;
  USHORT feature = 0;
  uint8_t report_id = 0;
};

struct WinFile {
  std::shared_ptr<Node> node;  // fixed at creation
  DWORD access = 0;
  DWORD share = 0;
  ReportLengths lengths;
  // Guarded by win_mutex().
  bool removed = false;
  std::deque<std::vector<uint8_t>> buffered;  // reports no read was waiting for, oldest first
  std::deque<PendingRead> pending;            // reads in the order they were issued
  std::deque<PendingWrite> pending_writes;    // held writes in the order they were issued
};

enum class Kind { event, file, device_set, preparsed };

struct Object {
  Kind kind;
  bool manual_reset = false;  // events
  bool signaled = false;
  std::shared_ptr<WinFile> file;   // files
  std::vector<std::string> paths;  // device sets: the interfaces present when it was made
  std::shared_ptr<Node> node;      // preparsed data
};

std::mutex& win_mutex();
std::condition_variable& win_changed();

void set_last_error(DWORD error);

// A new object's handle; win_mutex() held.
void* add_object_locked(std::unique_ptr<Object> object);
// The live object behind `handle` of `kind`, or null; win_mutex() held.
Object* find_object_locked(const void* handle, Kind kind);
// Removes and frees it; win_mutex() held.
void remove_object_locked(const void* handle);

// Completes an overlapped request: its status and count, then its event. win_mutex() held.
void complete_locked(OVERLAPPED* overlapped, NTSTATUS status, DWORD count);

// The open file behind `handle`, or null with ERROR_INVALID_HANDLE; win_mutex() held.
WinFile* file_locked(HANDLE handle);
// Marks a request pending and resets its event, as the platform does when a request starts.
void start_request_locked(OVERLAPPED* overlapped);
// A request that completed at once: TRUE, with the count for a caller that asked for it.
BOOL completed_at_once_locked(OVERLAPPED* overlapped, DWORD count, LPDWORD transferred);
// Every open file of the stand-in; win_mutex() held.
std::vector<WinFile*> files_locked();

// Closing a file (file.cpp): its reads and writes are cancelled and its hold on the collection
// goes.
void close_file(const std::shared_ptr<WinFile>& file);

// Completes every cancel asked for and not yet done (file.cpp); win_mutex() held. Every wait
// calls it first.
void finish_cancels_locked();

// Ends the process when `event` is the event of a request still pending (file.cpp); win_mutex()
// held. The platform would signal a freed event and write into a freed OVERLAPPED.
void check_event_unused_locked(const void* event);

// The lengths a collection's reports have on Windows, from its properties.
ReportLengths report_lengths(const Collection& collection);

// Statuses of completed requests, and the errors GetOverlappedResult gives for them.
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusPending = 0x103;
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS kStatusDeviceNotConnected = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);

}  // namespace sim::detail

#endif  // ORBELIN_SIM_WIN_OBJECTS_H

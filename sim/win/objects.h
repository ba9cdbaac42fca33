// The Windows stand-in's kernel objects: internal to sim/win.
//
// Every HANDLE, HDEVINFO and preparsed-data pointer it gives out is an Object of this table, so a
// stale or foreign one is recognised and refused (ERROR_INVALID_HANDLE) instead of used. One
// mutex guards every object and open file; it is taken after Bus::mu, never around it, and one
// condition variable wakes every wait whenever an event is set.
#ifndef ORBELIN_SIM_WIN_OBJECTS_H
#define ORBELIN_SIM_WIN_OBJECTS_H

#include <condition_variable>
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

// Report lengths as hid.dll gives them, the report-id byte included; 0 for none.
struct ReportLengths {
  USHORT input = 0;
  USHORT output = 0;
  USHORT feature = 0;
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

// Closing a file (file.cpp): its reads are cancelled and its hold on the collection goes.
void close_file(const std::shared_ptr<WinFile>& file);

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

// Overlapped requests after they start: GetOverlappedResult(Ex), CancelIo and CancelIoEx, and the
// checks that a request's OVERLAPPED and event outlive it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "win/objects.h"

namespace sim::detail {

namespace {

bool pending(const OVERLAPPED* overlapped) {
  return overlapped->Internal == static_cast<ULONG_PTR>(kStatusPending);
}

// A completed request's result, as GetOverlappedResult gives it.
BOOL result_of(const OVERLAPPED* overlapped, LPDWORD bytes_transferred) {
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

// Waits until the request completes or `milliseconds` pass (INFINITE: no limit). False on time-out.
bool wait_for(std::unique_lock<std::mutex>& lock, const OVERLAPPED* overlapped,
              DWORD milliseconds) {
  finish_cancels_locked();
  auto done = [overlapped] { return !pending(overlapped); };
  if (milliseconds == INFINITE) {
    win_changed().wait(lock, done);
    return true;
  }
  return win_changed().wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}

[[noreturn]] void misuse(const char* call, const char* what) {
  fprintf(stderr, "sim/win: %s: %s\n", call, what);
  abort();
}

}  // namespace

void finish_cancels_locked() {
  for (WinFile* file : files_locked()) {
    auto& writes = file->pending_writes;
    for (const PendingWrite& write : writes) {
      if (write.cancelling) complete_locked(write.overlapped, kStatusCancelled, 0);
    }
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [](const PendingWrite& write) { return write.cancelling; }),
                 writes.end());
  }
}

void check_event_unused_locked(const void* event) {
  for (WinFile* file : files_locked()) {
    for (const PendingRead& read : file->pending) {
      if (read.overlapped->hEvent == event) misuse("CloseHandle", "the event of a pending read");
    }
    for (const PendingWrite& write : file->pending_writes) {
      if (write.overlapped->hEvent == event) misuse("CloseHandle", "the event of a pending write");
    }
  }
}

}  // namespace sim::detail

using namespace sim::detail;

extern "C" BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped,
                                    LPDWORD bytes_transferred, BOOL wait) {
  return GetOverlappedResultEx(handle, overlapped, bytes_transferred, wait ? INFINITE : 0, FALSE);
}

// Documented: a request still running gives ERROR_IO_INCOMPLETE at once for a time-out of 0, and
// WAIT_TIMEOUT once a longer time-out has passed. Alertable waits are not part of the stand-in.
extern "C" BOOL GetOverlappedResultEx(HANDLE handle, LPOVERLAPPED overlapped,
                                      LPDWORD bytes_transferred, DWORD milliseconds,
                                      BOOL alertable) {
  std::unique_lock lock(win_mutex());
  if (file_locked(handle) == nullptr) return FALSE;
  if (overlapped == nullptr || bytes_transferred == nullptr || alertable) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pending(overlapped)) {
    if (milliseconds == 0) {
      set_last_error(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    if (!wait_for(lock, overlapped, milliseconds)) {
      set_last_error(WAIT_TIMEOUT);
      return FALSE;
    }
  }
  return result_of(overlapped, bytes_transferred);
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

// Any thread's requests on the file, or only the one of `overlapped`. A held write's cancel is
// only asked for here and completes later (at the next wait), as the platform's cancel does: the
// caller must wait for the request before its buffer and event go.
extern "C" BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
  std::lock_guard lock(win_mutex());
  WinFile* file = file_locked(handle);
  if (file == nullptr) return FALSE;
  bool found = false;
  auto& reads = file->pending;
  auto chosen = [overlapped](const OVERLAPPED* o) {
    return overlapped == nullptr || o == overlapped;
  };
  for (const PendingRead& read : reads) {
    if (!chosen(read.overlapped)) continue;
    complete_locked(read.overlapped, kStatusCancelled, 0);
    found = true;
  }
  reads.erase(std::remove_if(reads.begin(), reads.end(),
                             [&](const PendingRead& read) { return chosen(read.overlapped); }),
              reads.end());
  for (PendingWrite& write : file->pending_writes) {
    if (!chosen(write.overlapped) || write.cancelling) continue;
    write.cancelling = true;
    found = true;
  }
  if (!found) {
    set_last_error(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

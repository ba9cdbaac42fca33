// The handle table, events, waits and the calling thread's last error.
#include "win/objects.h"

#include <chrono>
#include <map>

#include "win/win_sim.h"

namespace sim::detail {

namespace {

// Maps each live Object's address to its owner, so a handle is only a key, looked up before
// anything is dereferenced. Callers hold win_mutex() around the `_locked` functions; SetEvent and
// request completion then notify win_changed(), and woken waiters check their own state again. The
// last error is per thread, so it needs no lock.
thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

std::map<const void*, std::unique_ptr<Object>>& table() {
  static std::map<const void*, std::unique_ptr<Object>> instance;
  return instance;
}

std::mutex& win_mutex() {
  static std::mutex instance;
  return instance;
}

std::condition_variable& win_changed() {
  static std::condition_variable instance;
  return instance;
}

void set_last_error(DWORD error) {
  last_error = error;
}

void* add_object_locked(std::unique_ptr<Object> object) {
  // Read before the move, which leaves `object` null.
  void* handle = object.get();
  table()[handle] = std::move(object);
  return handle;
}

Object* find_object_locked(const void* handle, Kind kind) {
  // A live handle of another kind gives null too. No error is set here; that is left to the
  // caller.
  auto it = table().find(handle);
  return it != table().end() && it->second->kind == kind ? it->second.get() : nullptr;
}

// Frees the Object, so pointers found earlier for this handle dangle; an unknown handle changes
// nothing.
void remove_object_locked(const void* handle) {
  table().erase(handle);
}

std::vector<WinFile*> files_locked() {
  std::vector<WinFile*> files;
  for (const auto& [handle, object] : table()) {
    if (object->kind == Kind::file) files.push_back(object->file.get());
  }
  return files;
}

void complete_locked(OVERLAPPED* overlapped, NTSTATUS status, DWORD count) {
  overlapped->InternalHigh = count;
  // The step through uint32_t stops sign extension where ULONG_PTR has 64 bits: 0xC0000120 stays
  // that value instead of becoming 0xFFFFFFFFC0000120.
  overlapped->Internal = static_cast<ULONG_PTR>(static_cast<uint32_t>(status));
  if (Object* event = find_object_locked(overlapped->hEvent, Kind::event)) event->signaled = true;
  win_changed().notify_all();  // GetOverlappedResult waits for the status too
}

}  // namespace sim::detail

long sim::win_live_objects() {
  std::lock_guard lock(detail::win_mutex());
  return static_cast<long>(detail::table().size());
}

using namespace sim::detail;

extern "C" DWORD GetLastError(void) {
  return last_error;
}

extern "C" BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<WinFile> file;
  {
    std::lock_guard lock(win_mutex());
    if (find_object_locked(object, Kind::event) != nullptr) {
      // Must come before the removal: it ends the process if a pending request still names this
      // event.
      check_event_unused_locked(object);
      remove_object_locked(object);
      return TRUE;
    }
    Object* found = find_object_locked(object, Kind::file);
    if (found == nullptr) {
      set_last_error(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // This shared reference keeps the file alive once its table entry is gone, so close_file can
    // run after win_mutex() is released.
    file = found->file;
    remove_object_locked(object);
  }
  close_file(file);
  return TRUE;
}

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                               LPCWSTR name) {
  if (name != nullptr) {  // named events are not part of the stand-in
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_unique<Object>();
  event->kind = Kind::event;
  event->manual_reset = manual_reset != FALSE;
  event->signaled = initial_state != FALSE;
  std::lock_guard lock(win_mutex());
  return add_object_locked(std::move(event));
}

namespace {

BOOL set_event(HANDLE handle, bool signaled) {
  std::lock_guard lock(win_mutex());
  Object* event = find_object_locked(handle, Kind::event);
  if (event == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->signaled = signaled;
  // A reset can end no wait, so only signaling wakes the waiters.
  if (signaled) win_changed().notify_all();
  return TRUE;
}

}  // namespace

extern "C" BOOL SetEvent(HANDLE event) {
  return set_event(event, true);
}

extern "C" BOOL ResetEvent(HANDLE event) {
  return set_event(event, false);
}

// Events only, and only a wait for any one of them: what the backend waits for.
extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                        DWORD milliseconds) {
  if (count == 0 || handles == nullptr || wait_all) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Fixed once, so wakeups for other events do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(win_mutex());
  // Completes cancelled writes before the first scan, so that scan already sees their events
  // signaled.
  finish_cancels_locked();
  // After a time-out the handles are scanned once more, so an event signaled right at the deadline
  // still counts. With 0 milliseconds this means two scans, then WAIT_TIMEOUT.
  for (bool timed_out = false;;) {
    for (DWORD i = 0; i < count; ++i) {
      // Looked up again on each pass, because waiting releases the mutex and the event may be
      // closed meanwhile. The lowest signaled index wins, and later handles are then not checked.
      Object* event = find_object_locked(handles[i], Kind::event);
      if (event == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if (!event->signaled) continue;
      if (!event->manual_reset) event->signaled = false;  // an auto-reset event wakes one wait
      return WAIT_OBJECT_0 + i;
    }
    if (timed_out) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
      win_changed().wait(lock);
    } else {
      timed_out = win_changed().wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
}

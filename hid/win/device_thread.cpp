// The device thread: one overlapped read in flight at a time, each completed report queued, until
// hid_close sets the stop event or a read fails (the collection was removed).
#include <string.h>

#include <new>

#include "backend.h"

namespace hid_win {

namespace {

void signal_ready(hid_device* dev) {
  std::lock_guard<std::mutex> lock(dev->queue_mutex);
  dev->thread_ready = true;
  dev->queue_cond.notify_all();
}

// Wakes every blocked read so that it sees the flags.
void wake_all_readers(hid_device* dev) {
  std::lock_guard<std::mutex> lock(dev->queue_mutex);
  dev->queue_cond.notify_all();
}

// A report as the caller gets it: Windows puts the report id in front of every report, 0 for a
// collection without ids, and that 0 is no part of the report.
void queue_read(hid_device* dev, const uint8_t* buffer, DWORD count) {
  if (count == 0) return;
  if (buffer[0] == 0) {
    if (count > 1) queue_report(dev, buffer + 1, count - 1);
  } else {
    queue_report(dev, buffer, count);
  }
}

// A read that failed: the collection is gone (see read_reports). Its code is kept for the reads
// on the caller's side, which give it as their reason: this thread writes no reason.
bool gone(hid_device* dev) {
  dev->removal_error = GetLastError();
  return false;
}

// Reads until stopped or failed. False when a read failed, that is when the collection is gone:
// a removed device fails its reads with ERROR_DEVICE_NOT_CONNECTED, and a read that fails for any
// other reason would fail again, so every failure counts as a removal.
bool read_reports(hid_device* dev, HANDLE read_event) {
  std::vector<uint8_t> buffer(dev->caps.input_length);
  HANDLE waits[2] = {read_event, dev->stop_event};
  while (!dev->stopping) {
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = read_event;
    ResetEvent(read_event);
    if (!ReadFile(dev->handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                  &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return gone(dev);
    }
    DWORD done = 0;
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      // Stopped (or the wait failed): the read must end before its buffer and event go.
      CancelIo(dev->handle);
      GetOverlappedResult(dev->handle, &overlapped, &done, TRUE);
      return true;
    }
    if (!GetOverlappedResult(dev->handle, &overlapped, &done, FALSE)) return gone(dev);
    queue_read(dev, buffer.data(), done);
  }
  return true;
}

}  // namespace

void queue_report(hid_device* dev, const uint8_t* report, size_t length) {
  std::lock_guard<std::mutex> lock(dev->queue_mutex);
  try {
    dev->queue.emplace_back(report, report + length);
    if (dev->queue.size() > kMaxQueuedReports) {
      dev->queue.pop_front();
      ++dev->dropped;
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  dev->queue_cond.notify_one();
  if (dev->notify_sem != nullptr) sem_post(dev->notify_sem);
}

void device_thread(hid_device* dev) {
  // A collection without input reports has nothing to read: a read of it would fail at once and
  // look like a removal. Its thread only waits to be stopped.
  if (dev->caps.input_length == 0) {
    signal_ready(dev);
    WaitForMultipleObjects(1, &dev->stop_event, FALSE, INFINITE);
    dev->stopping = true;
    wake_all_readers(dev);
    return;
  }
  HANDLE read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (read_event == nullptr) dev->removal_error = GetLastError();
  signal_ready(dev);
  const bool removed = read_event == nullptr || !read_reports(dev, read_event);
  if (read_event != nullptr) CloseHandle(read_event);
  if (removed) dev->disconnected = true;
  dev->stopping = true;
  wake_all_readers(dev);
  // One post for a removal wakes a consumer that reads only when woken, so that its next read
  // fails (once the queue is empty) and it closes the handle, rather than keep it as open. After
  // the flags: the read it wakes must see them. hid_close (stopping alone) posts nothing.
  if (removed && dev->notify_sem != nullptr) sem_post(dev->notify_sem);
}

}  // namespace hid_win

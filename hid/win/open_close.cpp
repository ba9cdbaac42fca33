// Opening a collection for exclusive use with its device thread, and closing it.
#include <new>

#include "backend.h"

namespace {

void release(hid_device* dev) {
  if (dev->stop_event != nullptr) CloseHandle(dev->stop_event);
  if (dev->cancel_event != nullptr) CloseHandle(dev->cancel_event);
  if (dev->handle != INVALID_HANDLE_VALUE) CloseHandle(dev->handle);
  delete dev;
}

// An open that failed: its reason kept for hid_error(NULL), nothing left allocated.
hid_device* abandon(hid_device* dev, DWORD error) {
  hid_win::failed(nullptr, error);
  release(dev);
  return nullptr;
}

}  // namespace

extern "C" {

hid_device* hid_open_path_notify(const char* path, sem_t* sem) {
  if (path == nullptr) {
    hid_win::failed(nullptr, ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hid_device* dev = new (std::nothrow) hid_device_();
  if (dev == nullptr) {
    hid_win::failed(nullptr, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dev->notify_sem = sem;
  // No sharing: a second opener, in this process or another, is refused while we hold it. The
  // system holds keyboard and mouse collections itself, so their opens fail here.
  dev->handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (dev->handle == INVALID_HANDLE_VALUE || !hid_win::read_caps(dev->handle, &dev->caps)) {
    return abandon(dev, GetLastError());
  }
  dev->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (dev->stop_event == nullptr) return abandon(dev, GetLastError());
  dev->cancel_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (dev->cancel_event == nullptr) return abandon(dev, GetLastError());
  try {
    dev->thread = std::thread(hid_win::device_thread, dev);
  } catch (...) {
    return abandon(dev, ERROR_NOT_ENOUGH_MEMORY);
  }
  std::unique_lock<std::mutex> lock(dev->queue_mutex);
  dev->queue_cond.wait(lock, [dev] { return dev->thread_ready; });
  return dev;
}

void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  dev->stopping = true;
  SetEvent(dev->stop_event);
  dev->thread.join();  // it cancels its read in flight and waits for the cancel to complete
  release(dev);
}

}  // extern "C"

// Closing a handle: end the device thread, give the platform device back, free the record.
#include "backend.h"

extern "C" void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  // The device thread unregisters the callbacks and unschedules the device itself on its way
  // out (device_thread.cpp); here it is only told to go.
  dev->stopping = 1;
  CFRunLoopSourceSignal(dev->stop_source);
  CFRunLoopWakeUp(dev->run_loop);
  pthread_barrier_wait(&dev->stop_barrier);
  pthread_join(dev->reader_thread, nullptr);
  // Before the platform close, which may complete a report in flight (and deliver that
  // completion wherever the device is scheduled then): its record is the completion's from now.
  abandon_write(dev);

  // A removed device is gone from the platform: nothing to close.
  if (!dev->disconnected) IOHIDDeviceClose(dev->device_ref, kIOHIDOptionsTypeSeizeDevice);

  pthread_mutex_lock(&dev->queue_mutex);
  while (dev->report_queue != nullptr) return_data(dev, nullptr, 0);
  pthread_mutex_unlock(&dev->queue_mutex);

  CFRelease(dev->device_ref);
  free_hid_device(dev);
}

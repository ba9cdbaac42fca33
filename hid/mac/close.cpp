// Closing a handle: end the device thread, give the platform device back, free the record.
#include "backend.h"

// Stops the device's events from reaching the ending thread: no callbacks, and the device
// moves off the thread's private mode onto the main run loop, where its release detaches it.
static void detach_device(hid_device* dev) {
  IOHIDDeviceRegisterInputReportCallback(dev->device_ref, dev->report_buffer,
                                         dev->report_buffer_size, nullptr, dev);
  IOHIDDeviceRegisterRemovalCallback(dev->device_ref, nullptr, dev);
  IOHIDDeviceUnscheduleFromRunLoop(dev->device_ref, dev->run_loop, dev->run_loop_mode);
  IOHIDDeviceScheduleWithRunLoop(dev->device_ref, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
}

extern "C" void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  // A removed device is gone from the platform: nothing to unregister, move or close.
  if (!dev->disconnected) detach_device(dev);

  dev->stopping = 1;
  CFRunLoopSourceSignal(dev->stop_source);
  CFRunLoopWakeUp(dev->run_loop);
  pthread_barrier_wait(&dev->stop_barrier);
  pthread_join(dev->reader_thread, nullptr);

  if (!dev->disconnected) IOHIDDeviceClose(dev->device_ref, kIOHIDOptionsTypeSeizeDevice);

  pthread_mutex_lock(&dev->queue_mutex);
  while (dev->report_queue != nullptr) return_data(dev, nullptr, 0);
  pthread_mutex_unlock(&dev->queue_mutex);

  CFRelease(dev->device_ref);
  free_hid_device(dev);
}

// The device thread: runs the device's private run-loop mode, where its input reports, its
// removal notice and the stop source are handled, until hid_close or a removal ends it.
#include "backend.h"

// Run-loop slices: long, since the thread sleeps until an event or the stop source wakes it.
static const CFTimeInterval kRunLoopSlice = 1000;

void perform_signal_callback(void* info) {
  hid_device* dev = static_cast<hid_device*>(info);
  CFRunLoopStop(dev->run_loop);
}

// The device is gone. One post wakes a consumer that reads only when woken, so that its next
// read fails (once the queue is empty) and it closes the handle, rather than keep it as open.
static void mark_removed(hid_device* dev) {
  dev->disconnected = 1;  // before the post: the read it wakes must see it
  if (dev->notify_sem != nullptr) sem_post(dev->notify_sem);
}

void hid_device_removal_callback(void* context, IOReturn /*result*/, void* /*sender*/) {
  hid_device* dev = static_cast<hid_device*>(context);
  mark_removed(dev);
  CFRunLoopStop(dev->run_loop);
}

// Puts the device and the stop source into this thread's run loop. Without a stop source
// hid_close could not end the loop, so the thread then marks itself stopping and leaves at once;
// the opener sees the missing source and fails the open.
static void attach_to_run_loop(hid_device* dev, CFRunLoopRef loop) {
  IOHIDDeviceScheduleWithRunLoop(dev->device_ref, loop, dev->run_loop_mode);
  CFRunLoopSourceContext context = {};
  context.version = 0;
  context.info = dev;
  context.perform = perform_signal_callback;
  dev->stop_source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  if (dev->stop_source != nullptr) {
    CFRunLoopAddSource(loop, dev->stop_source, dev->run_loop_mode);
  } else {
    dev->stopping = 1;
  }
  dev->run_loop = loop;
}

// Takes the device off this thread before the thread ends, on every way out (close, removal,
// failed start). Here and not on the closer's thread: the platform walks the callback sets on
// this thread without a lock (up to macOS 12), so an edit from another thread while a report is
// being delivered frees what the walk is using. And always unscheduled, a removed device too:
// the platform keeps a raw pointer to this run loop, which goes with the thread.
static void detach_device(hid_device* dev, CFRunLoopRef loop) {
  IOHIDDeviceRegisterInputReportCallback(dev->device_ref, dev->report_buffer,
                                         dev->report_buffer_size, nullptr, dev);
  IOHIDDeviceRegisterRemovalCallback(dev->device_ref, nullptr, dev);
  IOHIDDeviceUnscheduleFromRunLoop(dev->device_ref, loop, dev->run_loop_mode);
  // A device still present waits on the main run loop, which lasts, until hid_close closes it.
  if (!dev->disconnected)
    IOHIDDeviceScheduleWithRunLoop(dev->device_ref, CFRunLoopGetMain(), kCFRunLoopDefaultMode);
}

// Runs until hid_close stops the loop, the loop runs dry, or the device is removed. A removal
// ends the thread only once no report handed to the platform waits for its completion: that
// completion says whether the reader took the report, and it comes on this loop (report_sent
// signals the stop source when it has come).
static void run_until_ended(hid_device* dev) {
  while (!dev->stopping) {
    if (dev->disconnected && !write_in_flight(dev)) break;
    const CFRunLoopRunResult code = CFRunLoopRunInMode(dev->run_loop_mode, kRunLoopSlice, false);
    if (code == kCFRunLoopRunFinished) {
      mark_removed(dev);  // nothing is left to run: the device is gone
      break;
    }
    // Stopped by hid_close, by the removal or by the completion that a removal waits for; the
    // loop's conditions tell which.
    if (code != kCFRunLoopRunTimedOut && code != kCFRunLoopRunHandledSource && !dev->disconnected)
      break;
  }
  dev->stopping = 1;
}

void* read_thread(void* param) {
  hid_device* dev = static_cast<hid_device*>(param);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  attach_to_run_loop(dev, loop);
  pthread_barrier_wait(&dev->start_barrier);  // releases the opener

  run_until_ended(dev);
  detach_device(dev, loop);
  // The loop holds the source; take it out so the record's release is the last reference.
  if (dev->stop_source != nullptr)
    CFRunLoopRemoveSource(loop, dev->stop_source, dev->run_loop_mode);

  // Every blocked read wakes and sees the flags; a write still waiting learns that no completion
  // comes on this loop any more.
  pthread_mutex_lock(&dev->queue_mutex);
  dev->thread_done = true;
  pthread_cond_broadcast(&dev->queue_cond);
  pthread_cond_broadcast(&dev->write_cond);
  pthread_mutex_unlock(&dev->queue_mutex);

  pthread_barrier_wait(&dev->stop_barrier);  // parked until hid_close arrives
  return nullptr;
}

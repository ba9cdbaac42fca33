// The worker loop: one cycle per wake-up, slot 0 for the inbound queue, slot 1 for the open
// reader. The semaphore counts both kinds of event, so every cycle looks at both.
#include <errno.h>
#include <semaphore.h>

#include <optional>
#include <string>

#include "host/end_process.h"
#include "host/inbound_queue.h"
#include "host/log.h"
#include "worker/worker.h"

namespace {

constexpr size_t kReadBufferSize = 256;

// Worked out afresh before each slot: an "open" in slot 0 adds slot 1 to the same cycle, a failed
// write there takes it away.
int SlotCount(const WorkerState& state) {
  return state.open_device != nullptr ? 2 : 1;
}

// Slot 0: at most one message per cycle. True when it was EXIT.
bool TakeAndDispatch(WorkerState& state) {
  std::optional<InboundMessage> message = TakeMessage();
  if (!message) return false;
  return DispatchMessage(*message, state);
}

// Slot 1: one non-blocking read of the open reader.
void PollReader(WorkerState& state) {
  unsigned char buffer[kReadBufferSize];
  LogText("Wait -- USB Event!\n");
  int result = hid_read(state.open_device, buffer, sizeof buffer);
  // The lines of every report are put together without printf, which costs more than the rest
  // of the read; the text is what "%d" makes.
  const std::string returned = std::to_string(result);
  LogText("USB Event res=" + returned + "!\n");
  // The HID layer drops the oldest reports of a full queue without a word; said here, once per
  // run of drops, so that a lost card swipe can be explained.
  size_t dropped = hid_take_dropped_count(state.open_device);
  if (dropped > 0) Log("Dropped %zu input reports: queue full\n", dropped);
  // A report longer than the buffer loses its rest; said once per open, since every report of
  // such a reader is cut alike.
  if (hid_take_cut_count(state.open_device) > 0 && !state.cut_said) {
    Log("Input report cut to %zu bytes: the reader sent a longer one, and the rest is lost\n",
        kReadBufferSize);
    state.cut_said = true;
  }
  if (result == 0) {
    LogText("hid_read returned 0 (waiting)\n");
  } else if (result < 0) {
    // Gone or failed: the page learns of it from its next "write" or "open".
    LogText("hid_read: Unable to read(), closing...\n");
    hid_device* old = state.open_device;
    state.open_device = nullptr;
    hid_close(old);
  } else {
    ForwardInputReport(buffer, static_cast<size_t>(result));
  }
  LogText("hid_read: returned " + returned + "\n");
}

}  // namespace

void* Thread(void*) {
  if (hid_init() != 0) EndProcess(255);  // no HID layer, nothing to do; said nowhere
  WorkerState state;
  while (state.running) {
    int waited = sem_wait(from_browser_notify);
    int error = errno;
    // The cycle's lines go out together, except around a call, which may wait (for the reader,
    // up to the write bound): a report's cycle is two writes to stderr instead of eight.
    BeginLogGather();
    LogText("Finished waiting " + std::to_string(waited) + "! errno=" + std::to_string(error) +
            "\n");
    for (int slot = 0; slot < SlotCount(state); ++slot) {
      LogText("Finished waiting!\n");
      if (slot == 0) {
        EndLogGather();
        if (TakeAndDispatch(state)) return nullptr;
        BeginLogGather();
      } else {
        PollReader(state);
      }
    }
    EndLogGather();
  }
  return nullptr;
}

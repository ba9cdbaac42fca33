// The worker thread: waits on the wake-up semaphore, answers the page's calls and forwards the
// open reader's input reports. It is the only thread that writes frames to standard output and
// the only one that makes HID calls in host mode.
#ifndef ORBELIN_WORKER_WORKER_H
#define ORBELIN_WORKER_WORKER_H

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>

#include "hid.h"
#include "host/redact.h"

// Lives as long as the worker thread; touched by that thread alone.
struct WorkerState {
  hid_device* open_device = nullptr;  // at most one reader open; the worker owns and closes it
  uint16_t open_product_id = 0;       // catalogue product id of open_device; kept after a close
  bool running = true;                // cleared by EXIT only
  bool cut_said = false;              // a cut input report was logged since open_device opened
};

// Start routine of the worker thread. The argument is ignored; returns NULL after EXIT. Ends the
// process with status -1 when the HID layer cannot start.
void* Thread(void* arg);

// Handles one inbound message; true when the worker is to end (EXIT).
bool DispatchMessage(const InboundMessage& message, WorkerState& state);

// The "open" call: opens the first attached catalogue reader and replies.
void OpenCall(const nlohmann::json& message, WorkerState& state);

// The "write" call: writes one 64-byte output report to the open reader and replies.
void WriteCall(const nlohmann::json& message, WorkerState& state);

// Sends one input report (1 to 256 bytes) to the page as a "receive" message.
void ForwardInputReport(const unsigned char* data, size_t count);

#endif  // ORBELIN_WORKER_WORKER_H

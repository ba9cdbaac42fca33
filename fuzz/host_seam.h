// An in-process stand-in for the host's main thread, for the fuzz targets: the real frame
// reader, inbound queue and worker thread, with standard input fed from a pipe the target fills
// and standard output drained by a collector (frame_collector.h). No named semaphore is made:
// an unnamed one serves as the wake-up semaphore, so nothing is left in the system.
//
// Threads: the calling (fuzzer) thread plays the main thread; StartWorker runs the host's
// worker, which the target stops with QueueExitCall and JoinWorker before the input ends.
#ifndef ORBELIN_FUZZ_HOST_SEAM_H
#define ORBELIN_FUZZ_HOST_SEAM_H

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "fail.h"
#include "frame_collector.h"
#include "host/inbound_message.h"

namespace fuzz {

// The semaphore, the queue's mutex, and stdout onto the collector; only the first call acts.
// Called from the first input, after libFuzzer has set up its own standard streams (its
// -close_fd_mask would otherwise replace the collector's stdout).
// With `capture_log`, stderr onto the log collector (log_collector.h) as well; `reader`: who
// reads stdout (frame_collector.h).
void InitHostSeam(bool capture_log, StdoutReader reader);

// Makes fd 0 the read end of a fresh pipe that holds `bytes` and then ends. Returns the number
// of bytes that fit (the pipe is made large enough for any input the scripts allow).
size_t FeedStdin(const uint8_t* bytes, size_t size);

// What EndProcess did instead of ending the fuzzer: thrown from its _exit on this thread.
struct ProcessEnded {
  int status;
};

// ReadMessage, with an EndProcess on this thread turned into ProcessEnded.
std::optional<InboundMessage> ReadMessageOrEnd();

void StartWorker();
void JoinWorker();

// After JoinWorker: empties what an early EXIT left in the queue and the semaphore, so the next
// input starts as a fresh host would.
void ResetQueue();

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_HOST_SEAM_H

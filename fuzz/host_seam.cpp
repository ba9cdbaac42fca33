#include "host_seam.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "frame_collector.h"
#include "host/framing.h"
#include "host/inbound_queue.h"
#include "log_collector.h"
#include "worker/worker.h"

extern "C" [[noreturn]] void __real__exit(int status);

namespace {

// Set only on the fuzzer's thread while it stands in for the main thread, so an _exit anywhere
// else (the worker's, the sanitizers') still ends the process.
thread_local bool catching_exit = false;

sem_t wake_up;
pthread_t worker;
bool worker_running = false;

// The host's worker stack: deep JSON values are handled there as in the real host.
constexpr size_t kWorkerStackSize = 8 * 1024 * 1024;
// Large enough for -max_len of every target, so the whole input is in the pipe before reading.
constexpr int kStdinPipeSize = 1 << 20;

}  // namespace

extern "C" [[noreturn]] void __wrap__exit(int status) {
  if (catching_exit) {
    catching_exit = false;
    throw fuzz::ProcessEnded{status};
  }
  __real__exit(status);
}

namespace fuzz {

void InitHostSeam(bool capture_log, StdoutReader reader) {
  static bool done = false;
  if (done) return;
  done = true;
  if (capture_log) StartLogCollector();
  if (sem_init(&wake_up, 0, 0) != 0) Fail("sem_init failed");
  from_browser_notify = &wake_up;
  if (pthread_mutex_init(&from_browser_mutex, nullptr) != 0) Fail("pthread_mutex_init failed");
  StartFrameCollector(reader);
}

size_t FeedStdin(const uint8_t* bytes, size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2 failed");
  fcntl(ends[1], F_SETPIPE_SZ, kStdinPipeSize);
  size_t written = 0;
  fcntl(ends[1], F_SETFL, O_NONBLOCK);  // never wait on ourselves: what does not fit is cut
  while (written < size) {
    ssize_t n = write(ends[1], bytes + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(ends[1]);
  if (dup2(ends[0], STDIN_FILENO) < 0) Fail("dup2 onto stdin failed");
  close(ends[0]);
  return written;
}

std::optional<InboundMessage> ReadMessageOrEnd() {
  catching_exit = true;
  try {
    std::optional<InboundMessage> message = ReadMessage();
    catching_exit = false;
    return message;
  } catch (...) {
    catching_exit = false;
    throw;
  }
}

void StartWorker() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  if (pthread_create(&worker, &attributes, Thread, nullptr) != 0) Fail("cannot start the worker");
  pthread_attr_destroy(&attributes);
  worker_running = true;
}

void JoinWorker() {
  if (!worker_running) return;
  pthread_join(worker, nullptr);
  worker_running = false;
}

void ResetQueue() {
  ClearInboundQueue();
  while (sem_trywait(&wake_up) == 0) {
  }
}

}  // namespace fuzz

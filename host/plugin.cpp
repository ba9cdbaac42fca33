// The process entry: the command line, host mode's start-up order, the read loop and the orderly
// shutdown at end of input.
#include <errno.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>

#include "hid.h"
#include "host/confine.h"
#include "host/end_process.h"
#include "host/framing.h"
#include "host/identity.h"
#include "host/inbound_queue.h"
#include "host/log.h"
#include "host/redact.h"
#include "host/signals.h"
#include "host/standard_streams.h"
#include "readers/self_test.h"
#include "worker/worker.h"

namespace {

// The worker gets the stack of a main thread, not a platform's default for other threads
// (512 KiB on macOS), so its HID and JSON work never depends on that default.
constexpr size_t kWorkerStackSize = 8 * 1024 * 1024;

bool StartWorker(pthread_t* worker) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  int result = pthread_create(worker, &attributes, Thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (result != 0) Log("Cannot start the worker thread: %s\n", strerror(result));
  return result == 0;
}

// Everything up to the running worker; any failure ends the process here.
pthread_t StartUp() {
  if (SetBinaryMode(stdin, false) != 0 || SetBinaryMode(stdout, true) != 0) EndProcess(255);
  PrepareSignals();  // before the first thread, which inherits the signal mask
  sem_t* semaphore = CreateWakeUpSemaphore();
  if (semaphore == SEM_FAILED) {
    int error = errno;
    Log("sem_open failed errno=%d (%s)\n", error, strerror(error));
    EndProcess(1);
  }
  from_browser_notify = semaphore;
  ConfineHost();  // before the first thread, which inherits it
  if (!StartSignalThread()) {
    Log("Cannot start the signal thread\n");
    EndProcess(1);
  }
  if (pthread_mutex_init(&from_browser_mutex, nullptr) != 0) {
    Log("pthread_mutex_init failed\n");
    EndProcess(1);
  }
  pthread_t worker;
  if (!StartWorker(&worker)) EndProcess(1);
  return worker;
}

int RunHost() {
#ifdef __GLIBC__
  // One malloc arena for every thread: a second one, made at the worker's first allocation,
  // costs the start-up four system calls and its first pages, and the threads' own caches of
  // small blocks keep them from contending for it.
  mallopt(M_ARENA_MAX, 1);
#endif
  // Log lines end in LF on every platform (Windows' text mode would make them CR LF). A closed
  // stderr is not ours to report, so the result does not count.
  SetBinaryMode(stderr, false);
  Log("Orbelin plugin %s (%s)\n", kVersion, kPlatformName);
  setbuf(stderr, nullptr);
  InitSemName();
  pthread_t worker = StartUp();

  while (std::optional<InboundMessage> message = ReadMessage()) {
    std::string line = "Message: " + message->shown + "\n";
    QueueMessage(std::move(*message));
    LogText(line);
  }

  // The browser has let go and ends the host soon after: a write that the reader holds back is
  // given up now rather than waited out, so the worker takes the exit call at once.
  hid_cancel_writes();
  QueueExitCall();
  pthread_join(worker, nullptr);
  LogText("Done waiting for thread.\n");
  pthread_mutex_destroy(&from_browser_mutex);
  StopSignalThread();
  DestroyWakeUpSemaphore();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // First of all: a descriptor opened while 0, 1 or 2 is free would take a standard stream's
  // number, and frames or log lines would go to a device. Without /dev/null nothing is safe.
  if (!OpenMissingStandardStreams()) return 1;
#endif
  // Only the first argument counts; the rest are ignored.
  if (argc > 1) {
    if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-v") == 0) {
      printf("%s\n", kVersion);
      return 0;
    }
    if (strcmp(argv[1], "--self-test") == 0) {
      setbuf(stdout, nullptr);
      setbuf(stderr, nullptr);
      return SelfTest();
    }
  }
  return RunHost();
}

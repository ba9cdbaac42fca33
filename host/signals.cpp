#include "host/signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>

#include "host/end_process.h"
#include "host/log.h"

namespace {

constexpr size_t kSignalThreadStack = 256 * 1024;  // it only waits, logs a line and unlinks

pthread_t signal_thread;
bool signal_thread_running = false;  // main thread only
std::atomic<bool> stopping{false};

void TerminationSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
}

void* WaitForSignals(void*) {
  sigset_t set;
  TerminationSignals(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (stopping.load()) return nullptr;  // woken by StopSignalThread
    // The name first: stderr may be a full pipe that nobody reads, and its line must keep
    // neither the name nor the process alive, so it is skipped when stderr cannot take it now.
    RemoveWakeUpSemaphoreName();
    char line[64];
    snprintf(line, sizeof line, "Signal %d received, ending\n", sig);
    LogTextIfReady(line);
    // End as the signal would: default action, then let it through on this thread alone.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    EndProcess(128 + sig);  // not reached: the default action ends the process
  }
}

void Unused(int) {}

}  // namespace

void PrepareSignals() {
  signal(SIGPIPE, SIG_IGN);
  // A parent may start the host with these signals ignored, and an ignored signal may be dropped
  // even while blocked: then neither a signal nor StopSignalThread's wake-up would reach sigwait.
  // With a handler of our own they stay pending until the signal thread takes them.
  struct sigaction action = {};
  action.sa_handler = Unused;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  sigset_t set;
  TerminationSignals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StartSignalThread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSignalThreadStack);
  int result = pthread_create(&signal_thread, &attributes, WaitForSignals, nullptr);
  pthread_attr_destroy(&attributes);
  signal_thread_running = result == 0;
  return signal_thread_running;
}

void StopSignalThread() {
  if (!signal_thread_running) return;
  stopping.store(true);
  pthread_kill(signal_thread, SIGHUP);
  pthread_join(signal_thread, nullptr);
  signal_thread_running = false;
}

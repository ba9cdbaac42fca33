#include "host/signals.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>

#include "host/end_process.h"
#include "host/log.h"

namespace {

constexpr size_t kSignalThreadStack = 256 * 1024;  // it only waits and logs a line

// The termination signals that were not ignored at start; written by PrepareSignals before any
// other thread exists.
sigset_t handled;
int wake_signal = 0;  // one of them, for StopSignalThread; 0 when none is handled

pthread_t signal_thread;
bool signal_thread_running = false;  // main thread only
std::atomic<bool> stopping{false};

bool IgnoredAtStart(int sig) {
  struct sigaction current = {};
  return sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

void* WaitForSignals(void*) {
  for (;;) {
    int sig = 0;
    if (sigwait(&handled, &sig) != 0) continue;
    if (stopping.load()) return nullptr;  // woken by StopSignalThread
    // Stderr may be a full pipe that nobody reads, and its line must not keep the process
    // alive, so it is skipped when stderr cannot take it now.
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

}  // namespace

void PrepareSignals() {
  signal(SIGPIPE, SIG_IGN);
  // A signal ignored at start (nohup, a background job) stays ignored: it is neither waited
  // for nor blocked. The others keep their default action and are blocked, so they stay
  // pending until the signal thread takes them.
  sigemptyset(&handled);
  wake_signal = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (IgnoredAtStart(sig)) continue;
    sigaddset(&handled, sig);
    if (wake_signal == 0) wake_signal = sig;
  }
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

bool StartSignalThread() {
  if (wake_signal == 0) return true;  // every one of them ignored: nothing to wait for
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSignalThreadStack);
  int result = pthread_create(&signal_thread, &attributes, WaitForSignals, nullptr);
  pthread_attr_destroy(&attributes);
  signal_thread_running = result == 0;
  // Without a thread to take them, the signals act as they did at start.
  if (!signal_thread_running) pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  return signal_thread_running;
}

void StopSignalThread() {
  if (!signal_thread_running) return;
  stopping.store(true);
  pthread_kill(signal_thread, wake_signal);
  pthread_join(signal_thread, nullptr);
  signal_thread_running = false;
}

// Termination on Windows. There are no signals to wait for: a browser ends a host by closing its
// pipes (the end of input, handled by the read loop) or by terminating the process, which no code
// sees and after which the system closes every handle, the wake-up semaphore's included. What is
// left is a console's control events (Ctrl+C, Ctrl+Break, the console closing, log-off,
// shut-down), which the system delivers on a thread of its own to the handler installed here.
#include "host/signals.h"

#include <windows.h>

#include "host/end_process.h"
#include "host/log.h"

namespace {

bool handler_installed = false;  // main thread only

BOOL WINAPI OnConsoleEvent(DWORD event) {
  Log("Console event %lu received, ending\n", static_cast<unsigned long>(event));
  // The status the system gives a console process that a control event ends.
  EndProcess(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void PrepareSignals() {
  // A write to a pipe the browser closed fails with an error; Windows has no SIGPIPE to ignore.
  handler_installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

bool StartSignalThread() {
  // The system makes the handler's thread when an event comes; there is none of ours to start.
  return handler_installed;
}

void StopSignalThread() {
  if (!handler_installed) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  handler_installed = false;
}

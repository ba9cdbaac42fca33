#include "host/end_process.h"

#include <unistd.h>

#include <exception>
#include <new>
#include <string>

#include "host/log.h"

namespace {

// Made before they are needed: with memory gone, the handler can make nothing.
const std::string kOutOfMemoryLine = "Out of memory, ending\n";
const std::string kUncaughtLine = "Uncaught error, ending\n";

[[noreturn]] void OnUncaughtError() {
  // No exception at all: the runtime could not even make the one being thrown (its memory and
  // its emergency pool gone), which is how a bad_alloc ends when almost nothing is left. Nothing
  // of ours ends the process through std::terminate otherwise.
  const std::string* line = &kOutOfMemoryLine;
  try {
    if (std::exception_ptr error = std::current_exception()) std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    line = &kOutOfMemoryLine;
  } catch (...) {
    line = &kUncaughtLine;
  }
  // Never a wait here: another thread may hold the log, or stderr may be full.
  LogTextIfReady(*line);
  EndProcess(1);
}

}  // namespace

void EndOnUncaughtErrors() {
  std::set_terminate(OnUncaughtError);
}

void EndProcess(int status) {
  _exit(status);
}

#include "host/end_process.h"

#include <semaphore.h>
#include <unistd.h>

#include "host/inbound_queue.h"

void RemoveWakeUpSemaphoreName() {
  // Set by the main thread before any other thread exists, so every thread sees it.
  if (from_browser_notify != nullptr) sem_unlink(semname);
}

void EndProcess(int status) {
  RemoveWakeUpSemaphoreName();
  _exit(status);
}

#include "host/inbound_queue.h"

#include <errno.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#include <time.h>
#else
#include <uuid/uuid.h>
#endif

#include <utility>

#include "host/log.h"

std::queue<InboundMessage> from_browser;
pthread_mutex_t from_browser_mutex;
sem_t* from_browser_notify = nullptr;
char semname[48];

void FormatSemName(char (&name)[48], int pid, const unsigned char random[4]) {
  snprintf(name, sizeof name, "/orbl-%d-%02x%02x%02x%02x", pid, random[0], random[1], random[2],
           random[3]);
}

namespace {

// Four random bytes for the name. On Linux from the kernel: the host links statically there, and
// a UUID library would be a whole dependency for four bytes. Without getrandom (a kernel before
// 3.17) the clock's nanoseconds do: the process id already makes the name unique.
void RandomBytes(unsigned char (&out)[4]) {
#ifdef __linux__
  ssize_t got;
  do {
    got = getrandom(out, sizeof out, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof out)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  memcpy(out, &now.tv_nsec, sizeof out);
#else
  uuid_t id;
  uuid_generate(id);
  memcpy(out, id, sizeof out);
#endif
}

}  // namespace

void InitSemName() {
  unsigned char random[4];
  RandomBytes(random);
  FormatSemName(semname, static_cast<int>(getpid()), random);
  Log("semaphore name %s\n", semname);
}

sem_t* CreateWakeUpSemaphore() {
  sem_unlink(semname);  // a leftover of an earlier process with this name; failure is the norm
  sem_t* semaphore = sem_open(semname, O_CREAT | O_EXCL, 0600, 0);
  // The name only ever served to make the semaphore: the handle is all this process uses, and
  // the HID layer is lent the handle too. Gone at once, the name cannot outlive the process
  // however it ends (SIGKILL, an abort), and no other process can open the semaphore by it.
  if (semaphore != SEM_FAILED) sem_unlink(semname);
  return semaphore;
}

void DestroyWakeUpSemaphore() {
  if (from_browser_notify == nullptr) return;
  sem_close(from_browser_notify);
  from_browser_notify = nullptr;
}

namespace {

// Guarded by from_browser_mutex: the body bytes queued, and whether the main thread waits for
// room (so a take signals only then; an unwaited signal costs nothing, but the flag also marks
// a burst whose memory is handed back once the queue drains).
size_t from_browser_bytes = 0;
bool reader_waits = false;
bool burst = false;
pthread_cond_t from_browser_room = PTHREAD_COND_INITIALIZER;

// Main thread only: an EXIT call is in the queue, and the worker ends when it takes it.
bool exit_queued = false;

bool Full(size_t bytes) {
  // A message is admitted into an empty queue whatever its size, so none waits for ever.
  return !from_browser.empty() && (from_browser.size() >= kInboundQueueMaxMessages ||
                                   from_browser_bytes + bytes > kInboundQueueMaxBytes);
}

// The value is moved in, not copied: a copy recurses once per nesting level, and the deepest
// value a frame can hold would take a large stack. `bounded` is false only for the host's own
// EXIT at end of input.
void Push(InboundMessage message, const char* pushed_line, const char* notify_line, bool bounded) {
  pthread_mutex_lock(&from_browser_mutex);
  LogText("Obtained lock!\n");
  if (bounded && Full(message.bytes)) {
    // Stdin is not read meanwhile: the browser's pipe fills and holds the page back. Said once
    // a burst: a page that keeps flooding makes the reader wait before every message.
    if (!burst) {
      Log("Inbound queue full (%zu messages, %zu bytes): reading waits for the worker\n",
          from_browser.size(), from_browser_bytes);
    }
    reader_waits = true;
    burst = true;
    while (Full(message.bytes)) pthread_cond_wait(&from_browser_room, &from_browser_mutex);
    reader_waits = false;
  }
  from_browser_bytes += message.bytes;
  from_browser.push(std::move(message));
  LogText(pushed_line);
  pthread_mutex_unlock(&from_browser_mutex);
  LogText("Released lock\n");
  // Posted after the unlock, so the value is in the queue by the time the worker wakes for it.
  sem_post(from_browser_notify);
  LogText(notify_line);
}

// After a burst the queue's messages and their log texts are free, but the C library keeps the
// pages; handed back here, on the worker, outside the lock.
void ReleaseBurstMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

void QueueMessage(InboundMessage message) {
  if (exit_queued) {
    // The worker stops at that EXIT: this value would never be answered, and holding it would
    // only grow the host until the input ends.
    LogText("Message after EXIT: not queued\n");
    return;
  }
  exit_queued = IsExitCall(message.value);
  Push(std::move(message), "Pushed message!\n", "Pushed JSON notify message\n", true);
}

void QueueExitCall() {
  exit_queued = true;
  Push(Inbound(nlohmann::json{{"call", "EXIT"}}), "Pushed EXIT message!\n",
       "Pushed JSON EXIT notify message\n", false);
}

std::optional<InboundMessage> TakeMessage() {
  pthread_mutex_lock(&from_browser_mutex);
  if (from_browser.empty()) {
    pthread_mutex_unlock(&from_browser_mutex);
    return std::nullopt;
  }
  LogText("Wait -- Notifiy From Browser!\n");
  InboundMessage message = std::move(from_browser.front());
  from_browser.pop();
  from_browser_bytes -= message.bytes;
  if (reader_waits) pthread_cond_signal(&from_browser_room);
  const bool drained_after_burst = burst && from_browser.empty() && !reader_waits;
  if (drained_after_burst) burst = false;
  pthread_mutex_unlock(&from_browser_mutex);
  if (drained_after_burst) ReleaseBurstMemory();
  return message;
}

void ClearInboundQueue() {
  std::queue<InboundMessage>().swap(from_browser);
  from_browser_bytes = 0;
  reader_waits = false;
  burst = false;
  exit_queued = false;
}

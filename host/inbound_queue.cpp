#include "host/inbound_queue.h"

#include <errno.h>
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

// The value is moved in, not copied: a copy recurses once per nesting level, and the deepest
// value a frame can hold would take a large stack.
void Push(InboundMessage message, const char* pushed_line, const char* notify_line) {
  pthread_mutex_lock(&from_browser_mutex);
  LogText("Obtained lock!\n");
  from_browser.push(std::move(message));
  LogText(pushed_line);
  pthread_mutex_unlock(&from_browser_mutex);
  LogText("Released lock\n");
  // Posted after the unlock, so the value is in the queue by the time the worker wakes for it.
  sem_post(from_browser_notify);
  LogText(notify_line);
}

}  // namespace

void QueueMessage(InboundMessage message) {
  Push(std::move(message), "Pushed message!\n", "Pushed JSON notify message\n");
}

void QueueExitCall() {
  Push(Inbound(nlohmann::json{{"call", "EXIT"}}), "Pushed EXIT message!\n",
       "Pushed JSON EXIT notify message\n");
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
  pthread_mutex_unlock(&from_browser_mutex);
  return message;
}

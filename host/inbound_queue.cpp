#include "host/inbound_queue.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <uuid/uuid.h>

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

void InitSemName() {
  uuid_t id;
  uuid_generate(id);
  FormatSemName(semname, static_cast<int>(getpid()), id);
  Log("semaphore name %s\n", semname);
}

sem_t* CreateWakeUpSemaphore() {
  sem_unlink(semname);  // a leftover of an earlier process with this name; failure is the norm
  return sem_open(semname, O_CREAT | O_EXCL, 0600, 0);
}

void DestroyWakeUpSemaphore() {
  if (from_browser_notify == nullptr) return;
  sem_close(from_browser_notify);
  sem_unlink(semname);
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

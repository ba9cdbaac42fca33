// The hand-over from the main thread to the worker: a FIFO of messages (value and log form) under
// a mutex, and one
// named counting semaphore posted once per queued value (and, by the HID layer, once per input
// report of the open reader). The worker is the only thread that waits on it.
#ifndef ORBELIN_HOST_INBOUND_QUEUE_H
#define ORBELIN_HOST_INBOUND_QUEUE_H

#include <pthread.h>
#include <semaphore.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <queue>

#include "host/redact.h"

extern std::queue<InboundMessage> from_browser;  // guarded by from_browser_mutex
extern pthread_mutex_t from_browser_mutex;       // created and destroyed by main
extern sem_t* from_browser_notify;               // created by main or the self-test; NULL otherwise
extern char semname[48];                         // written once, before any other thread exists

// Forms "/orbl-<pid>-<4 random bytes in hex>" in semname and logs it.
void InitSemName();

// The name's format on its own: "/orbl-<pid>-" and the four bytes as lower-case hex.
void FormatSemName(char (&name)[48], int pid, const unsigned char random[4]);

// Removes a leftover semaphore named semname, then creates it exclusively, mode 0600, value 0,
// and removes the name again at once: the semaphore lives on in this process's handle only, so
// nothing of it is left in the system whichever way the process ends. Returns the handle or
// SEM_FAILED (errno set); the caller stores and reports it.
sem_t* CreateWakeUpSemaphore();

// Closes from_browser_notify (its name went when it was made). Safe to call when it is NULL.
void DestroyWakeUpSemaphore();

// Hands a browser message to the worker: lock, push, unlock, post. Takes the value by value so a
// caller can move it in: copying a deeply nested value recurses once per level.
void QueueMessage(InboundMessage message);

// The same for the EXIT call queued at end of input, with its own log lines.
void QueueExitCall();

// The worker's side: the front message, moved out and removed, or nothing when the queue is empty.
// Holds the lock only for that.
std::optional<InboundMessage> TakeMessage();

#endif  // ORBELIN_HOST_INBOUND_QUEUE_H

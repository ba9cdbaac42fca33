// The hand-over from the main thread to the worker: a bounded FIFO of messages (value and log
// form) under a mutex, and one named counting semaphore posted once per queued value (and, by the
// HID layer, once per input report of the open reader). The worker is the only thread that waits
// on the semaphore; the main thread waits for room when the queue is full, so a page that sends
// faster than the worker answers is held back by the pipe instead of growing the host.
#ifndef ORBELIN_HOST_INBOUND_QUEUE_H
#define ORBELIN_HOST_INBOUND_QUEUE_H

#include <pthread.h>
#include <semaphore.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <queue>

#include "host/inbound_message.h"

// The queue's bounds. The worker takes one message per cycle and answers most in microseconds;
// the queue only has to carry a burst over the worker's slow moments (an enumeration, a write
// the reader holds back), while the browser's pipe holds the rest. By count, since each message
// costs a few hundred bytes whatever its size; by bytes of frame bodies, since a parsed body
// takes up to about eight times its text (an array of small numbers).
constexpr size_t kInboundQueueMaxMessages = 1024;
constexpr size_t kInboundQueueMaxBytes = 256 * 1024;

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

// Hands a browser message to the worker: lock, wait while the queue is full, push, unlock, post.
// Once an EXIT call has been queued the worker will end there, so later messages are logged and
// dropped, never queued. Takes the value by value so a caller can move it in: copying a deeply
// nested value recurses once per level. Main thread only.
void QueueMessage(InboundMessage message);

// The same for the EXIT call queued at end of input, with its own log lines. It never waits for
// room: one small value, and the worker may be gone already.
void QueueExitCall();

// The worker's side: the front message, moved out and removed, or nothing when the queue is empty.
// Holds the lock only for that, and wakes the main thread when it waits for room.
std::optional<InboundMessage> TakeMessage();

// Empties the queue and forgets an EXIT queued before, as a new process would start: for a
// caller that runs several host lifetimes in one process. No worker may be running.
void ClearInboundQueue();

#endif  // ORBELIN_HOST_INBOUND_QUEUE_H

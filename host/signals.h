// Termination signals in host mode. A browser ends a host it no longer wants with SIGTERM (or the
// user's terminal with SIGINT or SIGHUP). One thread of ours waits for these signals, says which
// one came, and ends the process as the signal would; the wake-up semaphore has no name left by
// then (it goes as the semaphore is made), so the ending leaves nothing behind.
#ifndef ORBELIN_HOST_SIGNALS_H
#define ORBELIN_HOST_SIGNALS_H

// Ignores SIGPIPE (a browser that closed our stdout makes writes fail instead of killing us) and
// blocks those of SIGTERM, SIGINT and SIGHUP that were not ignored at start, in the calling
// thread. Call it on the main thread before any other thread exists: threads inherit the mask,
// so only the signal thread ever takes them.
void PrepareSignals();

// Starts the thread that waits for the blocked signals. On one it writes a line if stderr takes
// it at once and ends the process as the signal would. No thread when all three were ignored.
// False when it cannot be started; the signals are then unblocked again.
bool StartSignalThread();

// Ends and joins the signal thread; part of the orderly shutdown. Does nothing when none runs.
void StopSignalThread();

#endif  // ORBELIN_HOST_SIGNALS_H

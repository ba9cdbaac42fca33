// Confinement of host mode: once start-up has done what needs the user's full rights (the
// standard streams, the wake-up semaphore) and before any other thread starts, the process gives
// up every right its job does not need, for good. What each platform enforces, and how a refusal
// shows in the log, is in docs/SECURITY.md.
#ifndef ORBELIN_HOST_CONFINE_H
#define ORBELIN_HOST_CONFINE_H

// Confines the calling process (and every thread it starts afterwards). Logs what is in force;
// ends the process with status 1 when a confinement the platform offers cannot be set. Nothing
// read from a page or the environment turns it off.
void ConfineHost();

#endif  // ORBELIN_HOST_CONFINE_H

// Ending the process from any thread outside the orderly shutdown (an over-long frame, a start-up
// failure, the HID layer not starting, memory running out). The wake-up semaphore has no name
// left to remove (it goes as the semaphore is made), so nothing of the process outlives it.
#ifndef ORBELIN_HOST_END_PROCESS_H
#define ORBELIN_HOST_END_PROCESS_H

// Ends the process at once with `status`. Nothing is flushed or destroyed: the streams are
// unbuffered, and other threads may still be using the queue and the semaphore.
[[noreturn]] void EndProcess(int status);

// Makes an error that nothing catches (memory running out, above all) end the process as the
// other fatal errors do: one line on stderr when it takes it at once, then status 1, instead of
// an abort. Call it before the first thread.
void EndOnUncaughtErrors();

#endif  // ORBELIN_HOST_END_PROCESS_H

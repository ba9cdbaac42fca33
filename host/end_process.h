// Ending the process from any thread outside the orderly shutdown (an over-long frame, a start-up
// failure, the HID layer not starting, a termination signal). The named semaphore outlives the
// process unless its name is removed, so every such exit goes through here.
#ifndef ORBELIN_HOST_END_PROCESS_H
#define ORBELIN_HOST_END_PROCESS_H

// Removes the wake-up semaphore's name (when one was created) and ends the process at once with
// `status`. Nothing is flushed or destroyed: the streams are unbuffered, and other threads may
// still be using the queue and the semaphore.
[[noreturn]] void EndProcess(int status);

// Only the name removal, for a caller that ends the process another way (a signal).
void RemoveWakeUpSemaphoreName();

#endif  // ORBELIN_HOST_END_PROCESS_H

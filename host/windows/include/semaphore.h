// The wake-up semaphore on Windows: a named Windows semaphore behind the few POSIX calls that the
// host and the HID layer make of one, so that their code is the same on every platform. This
// folder is on the include path of the Windows build only, ahead of the compiler's own
// <semaphore.h> (winpthreads', whose sem_open cannot open or create a named semaphore).
#ifndef ORBELIN_HOST_WINDOWS_SEMAPHORE_H
#define ORBELIN_HOST_WINDOWS_SEMAPHORE_H

#include <fcntl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orbelin_named_semaphore sem_t;  // owns one semaphore HANDLE

#define SEM_FAILED ((sem_t*)0)

// "/NAME" is the object "Local\NAME" in the caller's logon session (a name without the leading
// slash is taken as it is). With O_CREAT | O_EXCL a new semaphore of `value` is made whose
// security descriptor admits the calling user alone (the mode argument is not used: Windows has
// no mode bits); one that exists already fails with EEXIST, as does any other open of the name.
// Without O_CREAT an existing one is opened (ENOENT when there is none). SEM_FAILED and errno on
// failure.
sem_t* sem_open(const char* name, int oflag, ...);

// 0, or -1 with errno (EOVERFLOW at the largest count).
int sem_post(sem_t* sem);
// Waits until the count is above 0 and takes one. 0, or -1 with errno EINVAL.
int sem_wait(sem_t* sem);
// Closes the handle and frees `sem`. 0.
int sem_close(sem_t* sem);
// A named Windows object has no name apart from its handles: it goes with the last handle, at
// the latest when the processes holding one end, whatever ended them. So there is nothing to
// remove: always 0.
int sem_unlink(const char* name);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_HOST_WINDOWS_SEMAPHORE_H

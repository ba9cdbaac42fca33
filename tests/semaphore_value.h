// The value of a POSIX semaphore without sem_getvalue, which macOS does not implement: every post
// is taken with sem_trywait and given back. Tests call it while nobody else waits on `sem`.
#ifndef ORBELIN_TESTS_SEMAPHORE_VALUE_H
#define ORBELIN_TESTS_SEMAPHORE_VALUE_H

#include <semaphore.h>

inline int SemaphoreValue(sem_t* sem) {
  int value = 0;
  while (sem_trywait(sem) == 0) ++value;
  for (int i = 0; i < value; ++i) sem_post(sem);
  return value;
}

#endif  // ORBELIN_TESTS_SEMAPHORE_VALUE_H

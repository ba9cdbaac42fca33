/*
 * Answers at once without examining any descriptor, so WaitReady returns on its first pass.
 */
#include <poll.h>

int poll(struct pollfd* fds, unsigned long count, int /*timeout_ms*/) {
  for (unsigned long i = 0; i < count; ++i) fds[i].revents = fds[i].events;
  return static_cast<int>(count);
}

#include "host/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

bool WaitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    int ready = poll(&entry, 1, -1);
    // POLLERR and POLLHUP come back as ready: the next call gets the error or the end itself.
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Full and non-blocking: a full pipe is no error, the reader is only slow.
      if (!WaitReady(fd, POLLOUT)) return false;
    } else {
      return false;
    }
  }
  return true;
}

#include "host/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Descriptors below `fd` are open, so open() gives `fd` itself. Read and write both, so
    // either direction of the stream behaves as described.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// One output report with a bound. The node is non-blocking; hidraw itself hands a report to the
// transport and waits there (USB gives up after 5 s), and a node that cannot take a report yet
// says EAGAIN and is then waited for in poll. Either way the worker waits no longer than the
// bound for the node.
#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "backend.h"

namespace hid_linux {
namespace {

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ssize_t write_bounded(hid_device* dev, const unsigned char* data, size_t length, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // The write first: older kernels' hidraw never says "writable" to poll, and it never says
    // EAGAIN either, so poll is asked only by a node that has said it cannot take the report yet.
    const ssize_t n = write(dev->fd, data, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      set_error(dev, errno);
      return -1;
    }
    const long long left = deadline - now_ms();
    if (left <= 0) {
      set_error(dev, ETIMEDOUT, "the reader did not take the report within the bound");
      return -1;
    }
    pollfd watched{dev->fd, POLLOUT, 0};
    if (poll(&watched, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      set_error(dev, errno);
      return -1;
    }
    // Ready, hung up or timed out: the next write or the deadline check says which.
  }
}

}  // namespace hid_linux

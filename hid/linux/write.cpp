// One output report with a bound. The node is non-blocking; hidraw itself hands a report to the
// transport and waits there (USB gives up after 5 s), and a node that cannot take a report yet
// says so to poll or with EAGAIN. Either way the worker waits no longer than the bound.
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
    const long long left = deadline - now_ms();
    if (left <= 0) {
      set_error(dev, ETIMEDOUT, "the reader did not take the report within the bound");
      return -1;
    }
    pollfd watched{dev->fd, POLLOUT, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      set_error(dev, errno);
      return -1;
    }
    if (ready == 0) continue;  // the deadline check above ends it
    if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
        (watched.revents & POLLOUT) == 0) {
      set_error(dev, (watched.revents & POLLNVAL) != 0 ? EBADF : ENODEV);
      return -1;
    }
    const ssize_t n = write(dev->fd, data, length);
    if (n >= 0) return n;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    set_error(dev, errno);
    return -1;
  }
}

}  // namespace hid_linux

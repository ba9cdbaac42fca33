// One output report with a bound. The node is non-blocking; hidraw itself hands a report to the
// transport and waits there (USB gives up after 5 s), and a node that cannot take a report yet
// says EAGAIN and is then waited for in poll. Either way the worker waits no longer than the
// bound for the node, and a wait in poll ends at once on hid_cancel_writes.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "backend.h"
#include "common/write_wait.h"

namespace hid_linux {
namespace {

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What hid_cancel_writes wakes a wait in poll with: an eventfd of this write's own, made only
// once the node has said it cannot take the report yet, so a write the node takes at once makes
// no system call beyond its write.
struct CancelWatch {
  int fd = -1;
  bool entered = false;
  hid_common::write_waiter waiter;

  static void Wake(void* arg) {
    const uint64_t one = 1;
    while (write(*static_cast<int*>(arg), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // 0, or the errno that keeps the write from waiting (ECANCELED: cancelled already).
  int Enter() {
    if (entered) return 0;
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return errno;
    waiter.wake = Wake;
    waiter.arg = &fd;
    entered = hid_common::begin_write_wait(&waiter);
    return entered ? 0 : ECANCELED;
  }
  ~CancelWatch() {
    if (entered) hid_common::end_write_wait(&waiter);  // no wake uses the fd after this
    if (fd >= 0) close(fd);
  }
};

}  // namespace

ssize_t write_bounded(hid_device* dev, const unsigned char* data, size_t length, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  CancelWatch cancel;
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
    if (const int error = cancel.Enter()) {
      set_error(dev, error, error == ECANCELED ? hid_common::kCancelledWords : nullptr);
      return -1;
    }
    if (hid_common::writes_cancelled()) {
      set_error(dev, ECANCELED, hid_common::kCancelledWords);
      return -1;
    }
    const long long left = deadline - now_ms();
    if (left <= 0) {
      set_error(dev, ETIMEDOUT, hid_common::write_timeout_words(timeout_ms).c_str());
      return -1;
    }
    pollfd watched[2] = {{dev->fd, POLLOUT, 0}, {cancel.fd, POLLIN, 0}};
    if (poll(watched, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
      set_error(dev, errno);
      return -1;
    }
    // Ready, hung up, cancelled or timed out: the next write, the cancel or the deadline check
    // says which.
  }
}

}  // namespace hid_linux

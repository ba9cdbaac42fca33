// The device thread: sleeps in poll on the node and the stop eventfd, reads every report the
// node has, and queues those of its collection. It ends when hid_close writes the eventfd or the
// node goes away; either way it wakes every blocked read before it returns, and after a removal
// the consumer too.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "backend.h"

namespace hid_linux {
namespace {

enum class Drain { kEmpty, kGone };

// Reads until the node has nothing more. Reports of other collections of the node are not ours.
Drain drain_node(hid_device* dev) {
  for (;;) {
    ssize_t n = read(dev->fd, dev->read_buffer.data(), dev->read_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drain::kEmpty;
    // EIO once the device is gone and its buffered reports are read; any other error is as final.
    if (n < 0) return Drain::kGone;
    size_t length = static_cast<size_t>(n);
    if (length == 0) continue;
    if (collection_of_input(dev->layout, dev->read_buffer.data(), length) == dev->collection)
      queue_report(dev, dev->read_buffer.data(), length);
  }
}

}  // namespace

void* device_thread(void* arg) {
  hid_device* dev = static_cast<hid_device*>(arg);
  pthread_mutex_lock(&dev->queue_mutex);
  dev->thread_ready = true;
  pthread_cond_broadcast(&dev->queue_cond);
  pthread_mutex_unlock(&dev->queue_mutex);

  while (!dev->stopping) {
    pollfd fds[2] = {{dev->fd, POLLIN, 0}, {dev->stop_fd, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    bool hung_up = (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // A hang-up with nothing left to read would wake poll forever: treat it as the end too.
    if (drain_node(dev) == Drain::kGone || hung_up) {
      dev->disconnected = true;
      break;
    }
  }
  dev->stopping = true;
  end_of_device_thread(dev);
  return nullptr;
}

}  // namespace hid_linux

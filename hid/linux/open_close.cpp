// Opening a collection of a hidraw node and closing it again. Exclusive use among our own hosts
// is an open-file-description lock on the node, one byte per collection: two handles of the same
// collection exclude each other, the collections of one node do not, and the kernel drops the
// lock with the descriptor, whatever way the process ends. Other programs do not take the lock,
// so it keeps only our own hosts apart.
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <new>

#include "backend.h"

namespace hid_linux {
namespace {

bool lock_collection(int fd, int collection) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = collection;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The descriptor the kernel parsed for this node, so routing agrees with the records.
bool read_layout(int fd, ReportLayout* layout) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
    return false;
  hidraw_report_descriptor descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.size = static_cast<uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
  parse_report_descriptor(descriptor.value, descriptor.size, layout);
  return true;
}

// The strings of the node actually opened, found through its device number.
void read_strings(int fd, hid_device* dev) {
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  std::string class_dir = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                          std::to_string(minor(status.st_rdev));
  NodeInfo info;
  if (!read_node_info(class_dir, &info)) return;
  dev->manufacturer = info.manufacturer;
  dev->product = info.product;
  dev->serial = info.serial;
}

// Opens and checks the node: a hidraw character device whose descriptor has the collection,
// and whose collection no other handle holds.
// False with the open's reason set.
bool open_node(hid_device* dev, const std::string& node) {
  dev->node = node;
  dev->fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (dev->fd < 0) {
    set_open_error(node, errno);
    return false;
  }
  struct stat status;
  hidraw_devinfo devinfo;
  if (fstat(dev->fd, &status) != 0 || !S_ISCHR(status.st_mode) ||
      ioctl(dev->fd, HIDIOCGRAWINFO, &devinfo) < 0 || !read_layout(dev->fd, &dev->layout)) {
    set_open_error(node, ENODEV, "not a hidraw node");
    return false;
  }
  size_t collections = std::max<size_t>(1, dev->layout.collections.size());
  if (static_cast<size_t>(dev->collection) >= collections) {
    set_open_error(node, ENOENT, "no such collection");
    return false;
  }
  if (!lock_collection(dev->fd, dev->collection)) {
    // EAGAIN or EACCES from the lock would read as a permission problem.
    set_open_error(node, EBUSY, "in use by another host");
    return false;
  }
  read_strings(dev->fd, dev);
  dev->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (dev->stop_fd < 0) set_open_error(node, errno);
  return dev->stop_fd >= 0;
}

bool start_thread(hid_device* dev) {
  const int started = pthread_create(&dev->thread, nullptr, device_thread, dev);
  if (started != 0) {
    set_open_error(dev->node, started, "the device's thread could not be started");
    return false;
  }
  pthread_mutex_lock(&dev->queue_mutex);
  while (!dev->thread_ready) pthread_cond_wait(&dev->queue_cond, &dev->queue_mutex);
  pthread_mutex_unlock(&dev->queue_mutex);
  return true;
}

void release(hid_device* dev) {
  if (dev->fd >= 0) close(dev->fd);
  if (dev->stop_fd >= 0) close(dev->stop_fd);
  free_device(dev);
}

}  // namespace
}  // namespace hid_linux

extern "C" {

hid_device* hid_open_path_notify(const char* path, sem_t* sem) {
  hid_device* dev = nullptr;
  try {
    std::string node;
    int collection = 0;
    if (hid_init() != 0) {
      hid_linux::set_open_error("hidraw", ENOMEM);
      return nullptr;
    }
    if (!hid_linux::parse_path(path, &node, &collection)) {
      hid_linux::set_open_error(path != nullptr ? path : "", ENOENT, "not a hidraw path");
      return nullptr;
    }
    dev = hid_linux::new_device(sem);
    if (dev == nullptr) {
      hid_linux::set_open_error(node, ENOMEM);
      return nullptr;
    }
    dev->collection = collection;
    if (hid_linux::open_node(dev, node) && hid_linux::start_thread(dev)) return dev;
  } catch (const std::bad_alloc&) {
    // Memory ran out before the thread started: the open fails like any other.
    hid_linux::set_open_error("hidraw", ENOMEM);
  }
  if (dev != nullptr) hid_linux::release(dev);
  return nullptr;
}

void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  dev->stopping = true;
  uint64_t one = 1;
  while (write(dev->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  pthread_join(dev->thread, nullptr);
  // The node's descriptor is closed even after a removal: it still holds the lock and an fd.
  hid_linux::release(dev);
}

}  // extern "C"

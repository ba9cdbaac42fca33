// The readiness waits of the host's stream writes and reads on Windows. The C runtime's
// descriptors of pipes and consoles always block there: a read or write never fails with EAGAIN,
// so the waits that follow one are never reached, and a pipe cannot be asked whether a write
// would block. poll() therefore reports every descriptor ready at once; the next call blocks or
// fails by itself. This folder is on the include path of the Windows build only.
#ifndef ORBELIN_HOST_WINDOWS_POLL_H
#define ORBELIN_HOST_WINDOWS_POLL_H

#ifdef __cplusplus
extern "C" {
#endif

struct pollfd {
  int fd;
  short events;
  short revents;
};

#define POLLIN 0x0001
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020

// Every entry's revents set to its events; returns the number of entries.
int poll(struct pollfd* fds, unsigned long count, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_HOST_WINDOWS_POLL_H

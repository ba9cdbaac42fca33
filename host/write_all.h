// Whole writes to a descriptor, and the wait for one to become ready. A launcher may hand the
// host standard streams with O_NONBLOCK set, and a browser may drain them slowly: a write then
// takes part of a buffer, or nothing (EAGAIN), and the rest must follow in order.
#ifndef ORBELIN_HOST_WRITE_ALL_H
#define ORBELIN_HOST_WRITE_ALL_H

#include <stddef.h>

// Writes all `size` bytes at `data` to `fd`, continuing after short writes and EINTR, and
// waiting (poll) whenever a non-blocking descriptor is full. False on any other error (EPIPE:
// the reader has gone), after whatever went out before it.
bool WriteAll(int fd, const void* data, size_t size);

// Waits without a time limit until `fd` is ready for `events` (POLLIN or POLLOUT), or reports
// an end or error that the next read or write will show. False when the descriptor cannot be
// waited on at all.
bool WaitReady(int fd, short events);

#endif  // ORBELIN_HOST_WRITE_ALL_H

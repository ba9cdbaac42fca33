/* Frame input and output shared by the two reference hosts. Each field is taken with one read
 * (a pipe delivers a whole small write at once; the loop only covers a short read), and each
 * reply leaves with one write of length and body together. */
#ifndef ORBELIN_BENCH_ECHO_IO_H
#define ORBELIN_BENCH_ECHO_IO_H

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

/* Inbound bodies above this are refused, as the host refuses them. */
#define ECHO_MAX_BODY 16384

/* Reads exactly `n` bytes; 0 when they all came, -1 at end of input or on an error. */
static inline int echo_read_full(int fd, void* buf, size_t n) {
  char* p = (char*)buf;
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

static inline void echo_write_full(int fd, const void* buf, size_t n) {
  const char* p = (const char*)buf;
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    n -= (size_t)put;
  }
}

/* One frame: the 32-bit length in native byte order, then the body. The body stays in the
 * frame buffer so that the reply is the same bytes, written back with one write. */
struct echo_frame {
  uint32_t length;
  char body[ECHO_MAX_BODY + 1];
};

/* Reads the next frame into `frame`; 0, or -1 at end of input or for an over-long frame. */
static inline int echo_read_frame(struct echo_frame* frame) {
  if (echo_read_full(STDIN_FILENO, &frame->length, sizeof frame->length) != 0) return -1;
  if (frame->length > ECHO_MAX_BODY) return -1;
  if (echo_read_full(STDIN_FILENO, frame->body, frame->length) != 0) return -1;
  frame->body[frame->length] = '\0';
  return 0;
}

static inline void echo_write_frame(const struct echo_frame* frame) {
  echo_write_full(STDOUT_FILENO, frame, sizeof frame->length + frame->length);
}

#endif /* ORBELIN_BENCH_ECHO_IO_H */
